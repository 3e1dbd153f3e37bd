#include "cli/acl_command.h"

#include <string>
#include <vector>

#include "access/passes.h"
#include "acl/rules.h"
#include "base/text.h"
#include "cli/columns.h"
#include "json/declare.h"
#include "settings/settings.h"
#include "settings/store.h"

namespace quelt::cli {

namespace {

struct Listing {
  std::vector<Rule> rules;
  bool implicit = false;
};
QUELT_JSON_RECORD(Listing, QUELT_F(rules), QUELT_F(implicit));

std::string rule_lines(const std::vector<Rule>& rules) {
  std::string out;
  for (size_t i = 0; i < rules.size(); ++i) {
    const Rule& r = rules[i];
    out += pad_left(std::to_string(i), 3) + "  " + r.match + "  " + scope_describe(r.scope) + "  for " +
           format_duration_words(r.duration_secs.value_or(kRuleDefaultSecs)) + "\n";
  }
  return out;
}

void print_list(const std::vector<Rule>& rules, bool json, const Print& print) {
  if (json) {
    print(acl_rules_json(rules) + "\n");
  } else {
    print(rule_lines(rules));
  }
}

void listing(bool json, const Print& print, const Print& warn) {
  StoredRules stored = acl_read_stored();
  // A damaged file holds rules we can't show: say so, never "no rules" alone.
  if (stored.file.damaged()) warn(store_file_damage_text(acl_path(), stored.file) + "\n");
  std::vector<Rule> rules = std::move(stored.rules);
  const bool implicit = rules.empty();
  if (implicit) rules = acl_rules_effective();
  if (json) {
    print(json::to_json(Listing{rules, implicit}) + "\n");
  } else if (rules.empty()) {
    print("No access rules: nobody can sign in with a directory account.\nAdd one: quelt acl add @example.com\n");
  } else {
    print((implicit ? std::string("From oidc-allow (quelt acl add … replaces these):\n") : std::string()) +
          rule_lines(rules));
  }
}

Result<void> add(const cmd::AclAdd& a, bool json, const Print& print) {
  if (auto valid = acl_matcher_check(a.matcher); !valid) return valid;
  Rule rule;
  rule.match = text::ascii_lower(text::trim(a.matcher));
  rule.duration_secs = a.grant;
  rule.scope.view_only = a.view_only;
  rule.scope.files = !a.no_files;
  rule.scope.clipboard = !a.no_clipboard;
  rule.scope.ask = a.ask;
  std::vector<Rule> saved;
  auto changed = acl_update([&](std::vector<Rule>& rules) -> Result<void> {
    // The oidc-allow entries become stored rules beside the new one.
    if (rules.empty()) rules = acl_rules_effective();
    const size_t at = a.at && *a.at < rules.size() ? *a.at : rules.size();
    rules.insert(rules.begin() + static_cast<std::ptrdiff_t>(at), rule);
    saved = rules;
    return {};
  });
  if (!changed) return changed;
  print_list(saved, json, print);
  return {};
}

Result<void> remove(const cmd::AclRemove& r, bool json, const Print& print, const Print& warn) {
  std::vector<Rule> saved;
  auto changed = acl_update([&](std::vector<Rule>& rules) -> Result<void> {
    if (rules.empty()) rules = acl_rules_effective();
    if (r.index >= rules.size()) return make_error("no rule " + std::to_string(r.index) + "; see quelt acl");
    rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(r.index));
    saved = rules;
    return {};
  });
  if (!changed) return changed;
  print_list(saved, json, print);
  if (saved.empty() && !settings_load().oidc_allow.empty()) {
    warn("No stored rules are left, so the oidc-allow entries are in force again (quelt acl shows them).\n");
  }
  return {};
}

}  // namespace

Result<void> acl_command(const std::optional<cmd::AclCommand>& command, bool json, const Print& print,
                         const Print& warn) {
  if (!command) {
    listing(json, print, warn);
    return {};
  }
  if (const auto* a = std::get_if<cmd::AclAdd>(&*command)) return add(*a, json, print);
  return remove(std::get<cmd::AclRemove>(*command), json, print, warn);
}

}  // namespace quelt::cli
