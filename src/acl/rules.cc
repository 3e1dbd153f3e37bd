#include "acl/rules.h"

#include "base/atomic_file.h"
#include "base/lock_file.h"
#include "base/store_file.h"
#include "base/text.h"
#include "json/declare.h"
#include "paths/paths.h"
#include "settings/settings.h"
#include "settings/store.h"

namespace quelt {

namespace fs = std::filesystem;

namespace {

struct Rules {
  std::vector<Rule> rules;
};
QUELT_JSON_RECORD(Rules, QUELT_F(rules, defaulted | null_default));

bool has(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

bool matcher_valid(std::string_view m) {
  if (m == "*") return true;
  if (m.starts_with("@")) {
    std::string_view domain = m.substr(1);
    return has(domain, '.') && !has(domain, '@') && !has(domain, ' ');
  }
  if (m.starts_with("group:")) {
    std::string_view name = m.substr(6);
    return name.size() <= 256 && !text::trim(name).empty();
  }
  if (has(m, ' ')) return false;
  const size_t at = m.find('@');
  return at != std::string_view::npos && at > 0 && at + 1 < m.size() && !has(m.substr(at + 1), '@');
}

}  // namespace

QUELT_JSON_RECORD(Rule, QUELT_F(match), QUELT_F(scope, defaulted | null_default), QUELT_F(duration_secs, omit));

fs::path acl_path() { return config_dir() / "acl.json"; }

Result<std::vector<Rule>> acl_rules_parse(std::string_view text) {
  auto parsed = json::from_json_object<Rules>(text);
  if (!parsed) return parsed.error();
  return std::move(parsed->rules);
}

StoredRules acl_read_stored() {
  StoredRules out;
  out.file = store_file_read(acl_path(), [&](std::string_view text) -> Result<void> {
    auto parsed = acl_rules_parse(text);
    if (!parsed) return parsed.error();
    out.rules = std::move(*parsed);
    return {};
  });
  if (out.file.state != StoreFile::State::kValid) out.rules.clear();
  return out;
}

std::vector<Rule> acl_load() { return acl_read_stored().rules; }

Result<void> acl_save(const std::vector<Rule>& rules) {
  return acl_update([&](std::vector<Rule>& stored) -> Result<void> {
    stored = rules;
    return {};
  });
}

Result<void> acl_update(const std::function<Result<void>(std::vector<Rule>&)>& change) {
  const fs::path path = acl_path();
  if (auto made = create_dirs(path.parent_path()); !made) return made;
  auto lock = LockFile::acquire(lock_path_for(path));
  if (!lock) return lock.error();
  StoredRules stored = acl_read_stored();
  // Rules we could not even look at are not replaced by what a change makes of none.
  if (stored.file.state == StoreFile::State::kUnreadable) return make_error(stored.file.problem);
  std::vector<Rule> rules = std::move(stored.rules);
  if (auto changed = change(rules); !changed) return changed;
  for (const Rule& rule : rules) {
    if (auto valid = acl_matcher_check(rule.match); !valid) return valid;
  }
  if (auto way = store_file_make_way(path, "acl", stored.file); !way) return way;
  AtomicWriteOptions options;
  options.temp_path = temp_path_unique(path);
  return write_file_atomic(path, json::to_json_pretty(Rules{rules}), options);
}

Result<void> acl_matcher_check(std::string_view matcher) {
  std::string_view m = text::trim(matcher);
  if (matcher_valid(m)) return {};
  return make_error(std::string(m) + " isn't an email, @domain, group:name or *");
}

std::vector<Rule> acl_rules_from_settings(const Settings& settings) {
  std::vector<Rule> rules;
  for (const std::string& entry : settings.oidc_allow) {
    Rule rule;
    rule.match = entry;
    rule.scope.view_only = settings.oidc_view_only;
    rules.push_back(std::move(rule));
  }
  return rules;
}

std::vector<Rule> acl_rules_effective() {
  std::vector<Rule> stored = acl_load();
  if (!stored.empty()) return stored;
  return acl_rules_from_settings(settings_load());
}

bool acl_rules_equal(const std::vector<Rule>& a, const std::vector<Rule>& b) { return a == b; }

std::string acl_rules_json(const std::vector<Rule>& rules) { return json::to_json(Rules{rules}); }

}  // namespace quelt
