// Managed policies: values an organisation sets to force a setting or to
// switch a feature off. Read afresh at every call; the caller owns the map.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/policy.h"

namespace quelt {

struct PolicyRule {
  std::string_view key;             // also the setting key when applied as one
  std::string_view registry_value;  // value name in the policy hives
  std::string_view description;     // shown in refusals
  bool text_value;                  // a URL rather than on/off
  bool apply_as_setting;            // forced into the settings at every load
};

extern const std::array<PolicyRule, 12> kPolicyRules;

const PolicyRule* policy_rule(std::string_view key);

// Key to normalised text ("on"/"off", or the cleaned URL); only usable values.
using ManagedPolicies = std::map<std::string, std::string, std::less<>>;

// The machine hive, then the user hive: the first usable value of each rule
// wins. Unusable values are logged and skipped. Never fails.
ManagedPolicies policy_read_managed();

// The same over given sources (machine first); null sources have no values.
ManagedPolicies policy_read(const platform::PolicySource* machine, const platform::PolicySource* user);

// Nothing when the value is unusable for a rule with this text-value flag.
std::optional<std::string> policy_normalize_value(bool text_value, const platform::PolicyValue& value);

// Allowed when the map holds no value for the key or the value is "on";
// otherwise the refusal for the person.
Result<void> policy_require(const ManagedPolicies& policies, std::string_view key);

// The cleaned service URL, or an error for the person. Plain HTTP only for
// the exact hosts localhost and 127.0.0.1.
Result<std::string> normalize_https_url(std::string_view text);

// The refusal when `key` is pinned by a policy to something other than `value`.
Result<void> policy_check_setting(const ManagedPolicies& policies, std::string_view key, std::string_view value);

// Sample shown in the URL error and help texts.
inline constexpr std::string_view kSampleHttpsUrl = "https://relay.example.com";

}  // namespace quelt
