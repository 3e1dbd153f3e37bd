// The app's changes to the owner's token, the devices' passes and the
// directory access rules: the same stores, locks and checks as the host
// and the command line. Blocking.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "access/records.h"
#include "base/result.h"

namespace quelt::app {

// A fresh random token in place of the old one, written whole (a temporary
// file, a rename, 0600); a failed write is reported and keeps the old one.
Result<std::string> app_token_reset();

// The trimmed token, 12 to 128 letters, digits or - . _ ~.
Result<std::string> app_token_set(std::string_view token);

// One device's pass by its id, or without an id every pass and link.
Result<std::string> access_revoke_device(const std::optional<std::string>& pass_id);

// Both edit acl.json under its lock with a fresh read. While it holds no
// rules of its own, the rules `oidc-allow` implies are the list edited, so
// the first own edit writes them out too. The result text is empty.
Result<std::string> app_acl_add_rule(std::string_view matcher, const Scope& scope);
// Removal by a drawn position: with `expected`, the rule there must still be
// that matcher, so a list changed meanwhile loses nothing it didn't show.
Result<std::string> app_acl_remove_rule(size_t index, std::optional<std::string_view> expected = std::nullopt);

}  // namespace quelt::app
