#include "app/start_options.h"

#include <cstdlib>

#include "base/text.h"
#include "settings/keys.h"
#include "settings/store.h"

namespace quelt::app {

namespace {

struct SettingInput {
  std::string_view key;
  std::string_view example;  // empty: the key's help text
  bool secret = false;
};

constexpr SettingInput kSettingInputs[] = {
    {"recordings-dir", "~/Videos/Quelt"},
    {"relay", "https://relay.example.com"},
    {"forward-ports", "3000, 8888"},
    {"bind", "tailscale, 127.0.0.1"},
    {"name", "Studio PC"},
    {"accent", "#5cb2ff"},
    {"oidc-issuer", "https://accounts.google.com"},
    {"oidc-client-id", "123456789012-abc123.apps.googleusercontent.com"},
    {"oidc-client-secret", "", true},
    {"oidc-allow", "ann@example.com, @example.com"},
    {"ldap-url", "ldaps://ldap.example.com"},
    {"ldap-user-dn", "uid={user},ou=people,dc=\u2026"},
    {"ldap-base-dn", "dc=example,dc=com"},
    {"ldap-user-filter", "(uid={user})"},
    {"ldap-bind-dn", ""},
    {"ldap-bind-password", "", true},
    {"ldap-group-attr", "memberOf"},
    {"posture-tailnet-tags", "tag:trusted"},
    {"posture-os", "linux"},
    {"posture-min-browser", "120"},
};

std::string example_of(const SettingInput& input) {
  if (!input.example.empty()) return "e.g. " + std::string(input.example);
  for (const auto& k : setting_keys()) {
    if (k.key == input.key) return "e.g. " + std::string(k.help);
  }
  return "e.g. ";
}

// Set and UTF-8, else none.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !text::utf8_valid(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::vector<TextInput> page_inputs() {
  return {
      {"chat-input", "Message everyone viewing\u2026", false, ""},
      {"feedback-input", "What happened, or what you'd like\u2026", false, ""},
      // As app_token_set judges it, and masked like the other secrets.
      {"new-token-input", "A new token (12+ characters)", true, ""},
      {"acl-matcher-input", "ann@example.com, @example.com, group:team or *", false, ""},
      {"add-computer-input", "A link, or an address like 192.168.1.20", false, ""},
  };
}

std::string settings_input_id(std::string_view key) { return "setting-" + std::string(key); }

std::vector<TextInput> settings_inputs() {
  const Settings settings = settings_load();
  std::vector<TextInput> out;
  for (const auto& input : kSettingInputs) {
    TextInput t{settings_input_id(input.key), input.secret ? "Not set" : example_of(input), input.secret, ""};
    // The stored secret never reaches the window.
    if (!input.secret) {
      if (auto value = settings_get(settings, input.key)) t.text = std::move(*value);
      // A blank "Listen on" is stored as every address: it reads blank again,
      // as its description says.
      if (input.key == "bind" && t.text == "0.0.0.0") t.text.clear();
    }
    out.push_back(std::move(t));
  }
  return out;
}

PageChoice page_choice(std::string_view value) {
  PageChoice choice;
  if (value.starts_with("setup")) {
    while (value.starts_with("setup-")) value.remove_prefix(6);
    uint8_t step = 0;
    if (value == "service") step = 1;
    if (value == "permissions") step = 2;
    if (value == "connect") step = 3;
    choice.wizard_step = step;
    return choice;
  }
  for (size_t i = 0; i < kPages.size(); ++i) {
    if (text::ascii_lower(kPages[i].label).starts_with(value)) {
      choice.page = static_cast<uint8_t>(i);
      break;
    }
  }
  return choice;
}

StartOptions start_options_from_env() {
  StartOptions options;
  options.page = env_text("QUELT_APP_PAGE");
  if (auto link = env_text("QUELT_APP_CONNECT")) {
    options.connect = viewer::parse_target(*link);
    if (options.connect) {
      if (auto token = env_text("QUELT_APP_TOKEN")) options.connect->token = std::move(*token);
    }
  }
  return options;
}

}  // namespace quelt::app
