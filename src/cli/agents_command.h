// `quelt agents`: the owner's view of agents on other devices. Works on
// agents.json and the audit log directly (no running host needed, except
// for its address in status.json) and drives the tailscale program for
// `public`. Texts that came from remote clients (names, domains, details)
// are printed with control characters escaped.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt::cli {

using AgentsPrint = std::function<void(std::string_view)>;

Result<void> agents_command(const std::string& action, const std::optional<std::string>& id, bool json,
                            const AgentsPrint& print);

}  // namespace quelt::cli
