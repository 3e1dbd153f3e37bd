// Is the computer answering at a saved address the one that was saved, and
// where does a saved computer answer now.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/ip.h"
#include "viewer/computers.h"
#include "viewer/machine.h"

namespace quelt::viewer {

// An https answer with a publicly checked certificate matches; a pinned one
// matches when its proven key is the saved key; nothing else does.
bool identity_matches_saved(const Computer& computer, const ComputerConfig& config);

// Whether the computer answers as itself at `ip` (1.5 s per base address).
bool probe_machine_address(const Computer& computer, const IpAddress& ip);

// The first saved address, then the first private address its names resolve
// to, at which the computer answers as itself; no address is asked twice and
// a public one never. Blocking.
std::optional<IpAddress> find_machine_address(const Computer& computer, const HostResolver& resolve = resolve_host);

// The names to remember for a computer: lower-cased, trailing dots removed,
// no address literals, ".local" names or "localhost", no repeats.
std::vector<std::string> computer_host_names(const std::optional<std::string>& host_name,
                                             const std::optional<std::string>& identity_host);

}  // namespace quelt::viewer
