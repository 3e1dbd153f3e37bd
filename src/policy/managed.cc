#include "policy/managed.h"

#include <spdlog/spdlog.h>

#include "base/log.h"
#include "base/text.h"

namespace quelt {

using platform::PolicyHive;
using platform::PolicySource;
using platform::PolicyValue;

const std::array<PolicyRule, 12> kPolicyRules = {{
    {"ask-guests", "AskGuests", "ask before a guest (link) connects", false, true},
    {"ask-everyone", "AskEveryone", "ask before anyone connects", false, true},
    {"privacy", "PrivacyScreen", "blank this screen and block local input while viewed", false, true},
    {"remote", "ReachFromAnywhere", "reach this computer from anywhere (quelt remote)", false, false},
    {"agents", "Agents", "AI agents on other devices may ask to use this computer", false, false},
    {"relay", "Relay", "self-hosted remote-access server", true, true},
    {"links", "GuestLinks", "guest links (quelt link)", false, false},
    {"support", "QuickSupport", "quick support (quelt support)", false, false},
    {"files", "FileTransfer", "sending and getting files", false, false},
    {"clipboard", "Clipboard", "copy and paste with viewers", false, false},
    {"terminal", "Terminal", "the owner's terminal in the viewer", false, false},
    {"updates", "Updates", "checking for and installing updates", false, false},
}};

const PolicyRule* policy_rule(std::string_view key) {
  for (const auto& rule : kPolicyRules) {
    if (rule.key == key) return &rule;
  }
  return nullptr;
}

std::optional<std::string> policy_normalize_value(bool text_value, const PolicyValue& value) {
  if (text_value) {
    const std::string* s = value.as_text();
    if (!s) return std::nullopt;
    std::string_view t = text::trim(*s);
    if (t.empty()) return std::nullopt;
    auto url = normalize_https_url(t);
    if (!url) return std::nullopt;
    return *url;
  }
  if (const uint32_t* n = value.as_number()) return std::string(*n != 0 ? "on" : "off");
  std::string t = text::ascii_lower(text::trim(*value.as_text()));
  if (t == "1" || t == "on" || t == "yes" || t == "true") return std::string("on");
  if (t == "0" || t == "off" || t == "no" || t == "false") return std::string("off");
  return std::nullopt;
}

ManagedPolicies policy_read(const PolicySource* machine, const PolicySource* user) {
  ManagedPolicies out;
  for (const auto& rule : kPolicyRules) {
    for (const PolicySource* source : {machine, user}) {
      if (!source) continue;
      auto raw = source->get(rule.registry_value);
      if (!raw) continue;
      if (auto usable = policy_normalize_value(rule.text_value, *raw)) {
        out.emplace(std::string(rule.key), std::move(*usable));
        break;
      }
      spdlog::warn("policy {}: ignoring {}", rule.registry_value, log_escape(raw->debug()));
    }
  }
  return out;
}

ManagedPolicies policy_read_managed() {
  auto machine = platform::policy_open(PolicyHive::kMachine);
  auto user = platform::policy_open(PolicyHive::kUser);
  return policy_read(machine.get(), user.get());
}

Result<void> policy_require(const ManagedPolicies& policies, std::string_view key) {
  auto it = policies.find(key);
  if (it == policies.end() || it->second == "on") return {};
  const PolicyRule* rule = policy_rule(key);
  std::string what(rule ? rule->description : key);
  return make_error(what + ": turned off by your organization; ask your IT administrator");
}

Result<std::string> normalize_https_url(std::string_view input) {
  std::string_view t = text::trim(input);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  static const std::string kSchemeError = "expected an https:// URL (or http://localhost)";
  std::string_view rest;
  if (t.starts_with("https://")) {
    rest = t.substr(8);
  } else if (t.starts_with("http://")) {
    rest = t.substr(7);
    // Plain HTTP only to this computer itself: the host must be exactly one
    // of these, so a name like localhost.attacker.example is not let through.
    bool local = false;
    for (std::string_view host : {"localhost", "127.0.0.1"}) {
      if (rest.starts_with(host) &&
          (rest.size() == host.size() || rest[host.size()] == ':' || rest[host.size()] == '/')) {
        local = true;
      }
    }
    if (!local) return make_error(kSchemeError);
  } else {
    return make_error(kSchemeError);
  }
  std::string sample_error = "expected a URL like " + std::string(kSampleHttpsUrl);
  std::string_view host = rest.substr(0, rest.find_first_of(":/"));
  if (host.empty()) return make_error(sample_error);
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return make_error(sample_error);
  }
  if (rest.find_first_of(" #?@") != std::string_view::npos) return make_error(sample_error);
  return std::string(t);
}

Result<void> policy_check_setting(const ManagedPolicies& policies, std::string_view key, std::string_view value) {
  auto it = policies.find(key);
  const PolicyRule* rule = policy_rule(key);
  if (it == policies.end() || !rule) return {};
  auto proposed = policy_normalize_value(rule->text_value, PolicyValue::text(std::string(value)));
  if (proposed && *proposed == it->second) return {};
  return make_error(std::string(key) + " is managed by your organization (it's " + it->second +
                    "); ask your IT administrator");
}

}  // namespace quelt
