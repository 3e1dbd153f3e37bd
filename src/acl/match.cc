#include "acl/match.h"

#include <algorithm>

#include "base/text.h"
#include "directory/logins.h"

namespace quelt {

namespace {

bool rule_fits(std::string_view matcher, const std::string& login, const std::vector<std::string>& groups) {
  const std::string m = text::ascii_lower(text::trim(matcher));
  if (m == "*") return true;
  if (m.starts_with("group:")) {
    const std::string_view name = text::trim(std::string_view(m).substr(6));
    return std::any_of(groups.begin(), groups.end(),
                       [&](const std::string& g) { return text::ascii_lower(g) == name; });
  }
  if (m.starts_with("@")) {
    const size_t at = login.rfind('@');
    return at != std::string::npos && std::string_view(login).substr(at) == m;
  }
  return m == login;
}

}  // namespace

uint64_t rule_lifetime_secs(const Rule& rule) {
  if (!rule.duration_secs) return kRuleDefaultSecs;
  return std::clamp(*rule.duration_secs, kMinGrantSecs, kMaxGrantSecs);
}

std::optional<RuleMatch> acl_match_user(const directory::Directory& dir, const std::vector<Rule>& rules,
                                        std::string_view login, const std::vector<std::string>& groups) {
  std::vector<std::string> all = groups;
  const directory::DirectoryStanding standing = directory::directory_user_groups(dir, login);
  if (standing.kind == directory::DirectoryStanding::Kind::kRemoved) return std::nullopt;
  all.insert(all.end(), standing.groups.begin(), standing.groups.end());
  const std::string lowered = text::ascii_lower(login);
  for (const Rule& rule : rules) {
    if (rule_fits(rule.match, lowered, all)) return RuleMatch{rule.scope, rule_lifetime_secs(rule)};
  }
  return std::nullopt;
}

}  // namespace quelt
