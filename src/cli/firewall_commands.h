// The firewall rule from the command line's side: the ports it admits, the
// elevated application (through pkexec running the helper mode), and the
// `--apply-firewall-rule` helper mode itself.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/firewall.h"

namespace quelt::cli {

// The running host's web port (from a fresh status record), else the
// default; the WebTransport port is the default one.
FirewallPorts firewall_ports_now();

// Derives the scope from the listen addresses and applies it: here when
// `elevated`, else through `pkexec <program> --apply-firewall-rule <word>`.
// False without readable settings (nothing is started) and when the helper failed.
bool firewall_apply_elevated(const std::filesystem::path& program, bool elevated = process_is_elevated());

// The helper mode: 0 on success, 1 otherwise.
int firewall_helper_main(const std::vector<std::string>& args);

}  // namespace quelt::cli
