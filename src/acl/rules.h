// Access rules for directory sign-in: the ordered list in `acl.json`, the
// one check of what a rule's matcher may look like, the rules in force (the
// `oidc-allow` setting stands in for an empty list) and rule-list equality.
// Changes go through acl_update, under `acl.lock` beside the file, so the
// app and the command line never lose each other's edits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/records.h"
#include "base/result.h"
#include "base/store_file.h"
#include "json/record.h"

namespace quelt {

struct Settings;

struct Rule {
  std::string match;
  Scope scope;  // absent in the file: files and clipboard on, the rest off
  std::optional<uint64_t> duration_secs;
  bool operator==(const Rule&) const = default;
};
QUELT_JSON_DECLARE(Rule);

// A pass from a rule without `duration_secs` lasts this long.
inline constexpr uint64_t kRuleDefaultSecs = 86'400;

// `acl.json` in the configuration folder.
std::filesystem::path acl_path();

// What `acl.json` holds, and whether it could be used: the rules are none
// unless it is valid.
struct StoredRules {
  StoreFile file;
  std::vector<Rule> rules;
};
StoredRules acl_read_stored();

// The stored rules; none when the file is missing, unreadable or not of that
// form. Silent.
std::vector<Rule> acl_load();

// Replaces the rules with these, through acl_update.
Result<void> acl_save(const std::vector<Rule>& rules);

// Loads, changes and saves under the rules' lock, the one way `acl.json` is
// written. The changed rules' matchers are checked first (the first refusal
// is returned); a change that fails writes nothing. A file that isn't of
// the form is kept aside as `acl.json.bad` (with a warning) before it is
// replaced; an unreadable one is never replaced.
Result<void> acl_update(const std::function<Result<void>(std::vector<Rule>&)>& change);

// "*", "@domain.tld", "group:<name>" or an e-mail address; otherwise
// "<trimmed matcher> isn't an email, @domain, group:name or *".
Result<void> acl_matcher_check(std::string_view matcher);

// One rule per `oidc-allow` entry, as stored: no duration, files and
// clipboard, view only as `oidc-scope` says.
std::vector<Rule> acl_rules_from_settings(const Settings& settings);

// The stored rules, or when there are none the rules from the settings.
std::vector<Rule> acl_rules_effective();

// Same length and equal rule by rule (match byte for byte, scope, duration).
bool acl_rules_equal(const std::vector<Rule>& a, const std::vector<Rule>& b);

// A {"rules": [...]} text read as `acl.json` is (no "rules" is none, other
// keys are ignored); the reader's message, with line and column, otherwise.
Result<std::vector<Rule>> acl_rules_parse(std::string_view text);

// {"rules":[...]} compact, as the file holds them.
std::string acl_rules_json(const std::vector<Rule>& rules);

}  // namespace quelt
