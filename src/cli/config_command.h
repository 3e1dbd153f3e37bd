// `quelt config`: every setting with its value and description (and the
// managed policies that have no setting), one setting's value, or a change.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "cli/print.h"
#include "host/firewall_rule.h"

namespace quelt::cli {

// Every setting, or one setting's value (config_show.cc).
Result<void> config_show(const std::optional<std::string>& key, const Print& print);

// After a change of `bind` the firewall follows it (`firewall_apply_listen_scope`).
Result<void> config_command(const std::optional<std::string>& key, const std::optional<std::string>& value,
                            const Print& print, const ListenScopeOps& firewall = listen_scope_ops_default());

}  // namespace quelt::cli
