// `quelt acl`: the access rules in force, and adding or removing one, as
// text or JSON.
#pragma once

#include <optional>

#include "base/result.h"
#include "cli/args.h"
#include "cli/print.h"

namespace quelt::cli {

// Results go to `print`; warnings (a damaged `acl.json`, the last stored
// rule removed while `oidc-allow` has entries) to `warn`.
Result<void> acl_command(const std::optional<cmd::AclCommand>& command, bool json, const Print& print,
                         const Print& warn);

}  // namespace quelt::cli
