// `quelt config` and `quelt config KEY`: apart from the change of a setting,
// so that the short command that reads them never brings in the firewall's
// follow-up and what it reaches.
#include <algorithm>

#include "cli/columns.h"
#include "cli/config_command.h"
#include "policy/managed.h"
#include "service/service_url.h"
#include "settings/keys.h"
#include "settings/store.h"

namespace quelt::cli {

namespace {

constexpr std::string_view kManaged = "managed by your organization";

// The listing names the service by its address where the settings' own
// help names its product.
std::string description(const SettingKey& key) {
  if (key.key == "account-open") {
    return "on/off: your " + std::string(kServiceHost) +
           " account's passkey can open this computer (once it's pinned here by quelt account add)";
  }
  return std::string(key.help);
}

std::string row(std::string_view key, std::string_view value, std::string_view text) {
  return pad_right(std::string(key), 16) + " " + pad_right(std::string(value), 12) + " " + std::string(text) + "\n";
}

Result<void> listing(const Settings& settings, const Print& print) {
  const ManagedPolicies policies = policy_read_managed();
  const auto& keys = setting_keys();
  std::string out;
  for (const SettingKey& key : keys) {
    auto value = settings_get(settings, key.key);
    if (!value) return value.error();
    const bool managed = policies.contains(key.key);
    out += row(key.key, *value, description(key) + (managed ? " (" + std::string(kManaged) + ")" : ""));
  }
  std::string also;
  for (const PolicyRule& rule : kPolicyRules) {
    auto it = policies.find(rule.key);
    if (it == policies.end()) continue;
    if (std::any_of(keys.begin(), keys.end(), [&](const SettingKey& k) { return k.key == rule.key; })) continue;
    also += row(rule.key, it->second, rule.description);
  }
  if (!also.empty()) out += "\nAlso " + std::string(kManaged) + ":\n" + also;
  print(out);
  return {};
}

}  // namespace

Result<void> config_show(const std::optional<std::string>& key, const Print& print) {
  const Settings settings = settings_load();
  if (key) {
    auto shown = settings_get(settings, *key);
    if (!shown) return shown.error();
    print(*shown + "\n");
    return {};
  }
  return listing(settings, print);
}

}  // namespace quelt::cli
