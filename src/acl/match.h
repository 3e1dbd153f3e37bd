// Matching a directory account against the access rules: the first rule
// that fits decides; an account the directory removed fits none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/records.h"
#include "acl/rules.h"
#include "directory/store.h"

namespace quelt {

struct RuleMatch {
  Scope scope;
  uint64_t lifetime_secs = 0;
  bool operator==(const RuleMatch&) const = default;
};

// `duration_secs` held to 300 s..30 days; without one, a day.
uint64_t rule_lifetime_secs(const Rule& rule);

// `groups` are what the caller already knows of the account; the
// directory's own groups for the login are added after them. Rules are
// tried in order, each matcher trimmed and ASCII lower-cased: "*",
// "group:<name>", "@domain" (the login from its last "@"), or the whole
// login (ASCII lower-cased, untrimmed).
std::optional<RuleMatch> acl_match_user(const directory::Directory& directory, const std::vector<Rule>& rules,
                                        std::string_view login, const std::vector<std::string>& groups);

}  // namespace quelt
