// The firewall rule of this program, as `quelt config`, setup and the app
// bring it in line: the ports it admits, the elevated application (through
// pkexec running the helper mode), and the `--apply-firewall-rule` helper
// mode itself.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/firewall.h"

namespace quelt {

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
// Fails without readable settings (nothing is started) and when the helper
// failed, with the cause (`elevated_run`'s when pkexec couldn't do it).
Result<void> firewall_apply_elevated(const std::filesystem::path& program, bool elevated = process_is_elevated());

// This program's own file, whose rule the firewall holds.
Result<std::filesystem::path> firewall_program();

// What the follow-up of a saved `bind` works on; tests script it.
struct ListenScopeOps {
  std::function<Result<std::filesystem::path>()> exe;   // this program
  std::function<std::optional<FirewallScope>()> scope;  // from the saved listen addresses
  std::function<bool()> managed;                        // firewalld runs
  std::function<bool()> elevated;
  // As root: the rule brought in line and the scope recorded.
  std::function<bool(const std::filesystem::path&, FirewallScope)> save;
  // Without root: the same through pkexec.
  std::function<void(const std::filesystem::path&)> apply_elevated;
  std::function<Result<std::vector<FirewallRule>>()> rules;
};
ListenScopeOps listen_scope_ops_default();

// After `bind` was saved: brings the program's rule in line with what the
// host now listens on, so narrowing `bind` never leaves the ports open to
// every network. Root applies it at once; otherwise, with `may_elevate`,
// pkexec asks for an administrator's password, and without it the sentence
// only names the command that fits it. The sentence to print, if any:
// nothing when the rule already fits or firewalld doesn't run.
std::optional<std::string> firewall_apply_listen_scope(const ListenScopeOps& ops, bool may_elevate);

// The helper mode: 0 on success, 1 otherwise (also for bad port options).
// It reads no user's files for the ports.
int firewall_helper_main(const std::vector<std::string>& args);

}  // namespace quelt
