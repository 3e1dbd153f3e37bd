#include "app/host_actions_access.h"

#include <vector>

#include "access/passes.h"
#include "access/store.h"
#include "acl/rules.h"
#include "base/text.h"
#include "paths/paths.h"
#include "secrets/random.h"
#include "secrets/token.h"
#include "settings/store.h"

namespace quelt::app {

namespace {

// The list an edit starts from: the file's own rules, else those the
// settings imply (read under the rules' lock, like the file).
void own_or_implied(std::vector<Rule>& rules) {
  if (rules.empty()) rules = acl_rules_from_settings(settings_load());
}

}  // namespace

Result<std::string> app_token_reset() {
  // As many random bytes as a first token has; written in place of the old
  // file rather than after deleting it, so a failed write is seen.
  auto token = random_hex(16);
  if (!token) return token.error();
  if (auto written = token_file_write(token_file_path(), *token); !written) return written.error();
  return std::string("New token made. Devices using the old one must sign in again.");
}

Result<std::string> app_token_set(std::string_view token) {
  const std::string_view trimmed = text::trim(token);
  if (auto fits = token_rule_check(trimmed); !fits) return fits.error();
  if (auto written = token_file_write(token_file_path(), trimmed); !written) return written.error();
  return std::string("Token saved.");
}

Result<std::string> access_revoke_device(const std::optional<std::string>& pass_id) {
  const auto path = access_store_path();
  if (pass_id) {
    auto one = access_revoke_pass_by_id(path, *pass_id);
    if (!one) return one.error();
    if (!*one) return make_error("that device's access has already ended");
    return std::string("Revoked. That device lost access.");
  }
  auto n = access_revoke_all(path);
  if (!n) return n.error();
  return "Revoked " + std::to_string(*n) + " device" + (*n == 1 ? "" : "s") + " and every unused link.";
}

Result<std::string> app_acl_add_rule(std::string_view matcher, const Scope& scope) {
  if (auto valid = acl_matcher_check(matcher); !valid) return valid.error();
  auto saved = acl_update([&](std::vector<Rule>& rules) -> Result<void> {
    own_or_implied(rules);
    Rule rule;
    rule.match = text::ascii_lower(text::trim(matcher));
    rule.scope = scope;
    rules.push_back(std::move(rule));
    return {};
  });
  if (!saved) return saved.error();
  return std::string();
}

Result<std::string> app_acl_remove_rule(size_t index, std::optional<std::string_view> expected) {
  auto saved = acl_update([&](std::vector<Rule>& rules) -> Result<void> {
    own_or_implied(rules);
    if (index >= rules.size() || (expected && rules[index].match != *expected)) {
      return make_error("that rule has already gone");
    }
    rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(index));
    return {};
  });
  if (!saved) return saved.error();
  return std::string();
}

}  // namespace quelt::app
