// The firewall rule from the command line's side: the ports it admits, the
// elevated application (through pkexec running the helper mode), and the
// `--apply-firewall-rule` helper mode itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/firewall.h"

namespace quelt::cli {

// The ports of this user's running host: the web port of its status
// address (or the standard HTTPS port when that address names none) and the
// WebTransport port its /config.json gives; the defaults without a host.
FirewallPorts firewall_ports_now();

// The helper mode's arguments: the ports as options ("--http-port",
// "--wt-port", "--https-port" and a number from 1 to 65535, each at most
// once), the rest for the helper mode itself. None when an option is
// repeated, lacks its number or has one that isn't that; ports not given
// keep the defaults.
struct FirewallHelperArgs {
  FirewallPorts ports;
  std::vector<std::string> rest;
};
std::optional<FirewallHelperArgs> firewall_helper_parse(const std::vector<std::string>& args);
// The options that hand `ports` to the helper.
std::vector<std::string> firewall_helper_port_args(const FirewallPorts& ports);

// Derives the scope from the listen addresses and applies it with the
// running host's ports: here when `elevated`, else through
// `pkexec <program> --apply-firewall-rule <port options> <word>`.
// False without readable settings (nothing is started) and when the helper failed.
bool firewall_apply_elevated(const std::filesystem::path& program, bool elevated = process_is_elevated());

// The helper mode: 0 on success, 1 otherwise (also for bad port options).
// It reads no user's files for the ports.
int firewall_helper_main(const std::vector<std::string>& args);

}  // namespace quelt::cli
