#include "app/teams/teams_page.h"

#include <span>
#include <utility>
#include <vector>

#include "access/passes.h"
#include "app/prefs_rows.h"
#include "app/start_options.h"

namespace quelt::app {

namespace {

struct TextRow {
  std::string_view key;
  std::string_view title;
  std::string_view description;
};

constexpr TextRow kSignOnRows[] = {
    {"oidc-issuer", "Provider", "Google, Okta, Microsoft Entra or another OpenID provider."},
    {"oidc-client-id", "Client ID", "From the app you registered with the provider."},
    {"oidc-client-secret", "Client secret", ""},
    {"oidc-allow", "Who may sign in", "Emails, or @domain for everyone there."},
};
constexpr TextRow kDirectoryRows[] = {
    {"ldap-url", "Server", "ldaps://, or ldap:// with StartTLS."},
    {"ldap-user-dn", "User DN", "With {user} where the name goes."},
    {"ldap-base-dn", "Or search under", "Where to look for the user."},
    {"ldap-user-filter", "Search filter", "With {user}."},
    {"ldap-bind-dn", "Search account", "Default: anonymous."},
    {"ldap-bind-password", "Its password", ""},
    {"ldap-group-attr", "Groups attribute", "Default memberOf."},
};
constexpr TextRow kPostureRows[] = {
    {"posture-tailnet-tags", "Tailnet tags", "Other people's devices must carry one of these."},
    {"posture-os", "Systems allowed", "macos, ios, windows, linux, android, chromeos."},
    {"posture-min-browser", "Oldest browser", "Major version; 0 for any."},
};

constexpr std::string_view kStoredSecret = "Set \u00b7 type to replace";

bool secret_stored(const HostSnapshot& s, std::string_view key) {
  if (key == "oidc-client-secret") return s.has_oidc_secret;
  if (key == "ldap-bind-password") return s.has_ldap_bind_password;
  return false;
}

Control recorded(TeamsActions& actions, Control control, TeamsClick click) {
  actions.add(control.id, std::move(click));
  return control;
}

// The input keeps its id, so the renderer keeps what is typed; its
// placeholder is the settings input's own.
Row text_row(const TeamsView& v, const HostSnapshot& s, const TextRow& r) {
  std::string_view description = r.description;
  if (prefs_secret_key(r.key)) description = secret_stored(s, r.key) ? kStoredSecret : std::string_view();
  const TextInput* input = v.input ? v.input(settings_input_id(r.key)) : nullptr;
  Row row = prefs_input_row(s, r.key, input ? input->text : std::string(), std::string(r.title), description);
  if (input) row.controls.front().placeholder = input->placeholder;
  return row;
}

std::vector<Row> text_rows(const TeamsView& v, const HostSnapshot& s, std::span<const TextRow> rows) {
  std::vector<Row> out;
  for (const auto& r : rows) out.push_back(text_row(v, s, r));
  return out;
}

Row scope_row(const HostSnapshot& s, TeamsActions& actions) {
  const bool pinned = prefs_managed(s, "oidc-scope");
  const bool view_only = s.settings.oidc_view_only;
  Control c = choice("oidc-scope",
                     {choice_option("0", "Use it", !view_only), choice_option("1", "Only watch", view_only)}, !pinned);
  actions.add("oidc-scope", ScopeClick{view_only, pinned});
  return setting_row("Signed-in people may", "Unless an access rule below says otherwise.", {std::move(c)});
}

std::vector<Row> rule_rows(const TeamsView& v, const HostSnapshot& s, TeamsActions& actions) {
  std::vector<Row> rows;
  for (size_t i = 0; i < s.access_rules.size(); ++i) {
    const Rule& rule = s.access_rules[i];
    Control trash = icon_button(rule_remove_id(i), "trash", "Remove the rule for " + rule.match);
    trash.style = Style::ghost;
    rows.push_back(icon_row(std::string(rule_icon(rule.match)), Role::primary, rule.match,
                            rule_description(rule, s.rules_from_settings),
                            {recorded(actions, std::move(trash), RemoveAccessRule{i, rule.match})}));
  }
  if (rows.empty()) rows.push_back(empty_note("No rules: nobody can sign in with a directory account yet."));

  const TextInput* typed = v.input ? v.input(kMatcherInput) : nullptr;
  Control matcher = text_input(std::string(kMatcherInput), typed ? typed->text : std::string(),
                               typed ? typed->placeholder : std::string());
  Control add = button("add-rule", "Add rule", Style::primary);
  add.icon = "plus";
  rows.push_back(plain_row({std::move(matcher), recorded(actions, std::move(add), AddRuleClick{})}));
  rows.push_back(
      plain_row({recorded(actions, toggle("rule-view", "Only watch", v.rule_view), RuleSwitchClick{true}),
                 recorded(actions, toggle("rule-ask", "Ask me each time", v.rule_ask), RuleSwitchClick{false})}));
  return rows;
}

std::vector<Row> scim_rows(const TeamsView& v, const HostSnapshot& s, TeamsActions& actions) {
  const bool stored = s.has_scim_token;
  std::vector<Control> buttons;
  if (stored) {
    Control off = button("scim-off", "Remove", Style::ghost);
    buttons.push_back(recorded(actions, std::move(off), ForgetScimToken{}));
  }
  buttons.push_back(recorded(actions, button("scim-new", stored ? "Replace\u2026" : "Make a token"), ScimNewClick{}));
  std::vector<Row> rows;
  rows.push_back(setting_row("SCIM token",
                             stored ? "Set. Your identity provider uses it at <this computer's address>/scim/v2."
                                    : "Let your identity provider add and remove people.",
                             {group(std::move(buttons))}));
  if (v.new_token) {
    Control copy = button("copy-scim", "Copy the token");
    copy.icon = "copy";
    copy.tooltip = "Copy the token";
    rows.push_back(plain_row({caption("Shown once. Paste it into your identity provider now."), mono_text(*v.new_token),
                              recorded(actions, std::move(copy), CopyScimClick{})}));
  }
  return rows;
}

}  // namespace

std::string rule_duration_words(const std::optional<uint64_t>& seconds) {
  return seconds ? format_duration_words(*seconds) : std::string("1 day");
}

std::string_view rule_icon(std::string_view matcher) { return matcher.starts_with("group:") ? "users" : "mail"; }

std::string rule_description(const Rule& rule, bool derived) {
  std::string out = scope_describe(rule.scope) + " \u00b7 signed in for " + rule_duration_words(rule.duration_secs);
  if (derived) out += " \u00b7 from Who may sign in";
  return out;
}

Scope rule_scope(bool view_only, bool ask) {
  Scope scope;
  scope.view_only = view_only;
  scope.files = true;
  scope.clipboard = true;
  scope.ask = ask;
  return scope;
}

std::string rule_remove_id(size_t position) { return "rm-rule-" + std::to_string(position); }

Page teams_page(const TeamsView& v, const HostSnapshot& s, TeamsActions& actions) {
  Page page = page_frame("Teams & SSO",
                         "Let colleagues sign in with your company's accounts, with rules for what they may do.");
  Control back = button("back-settings", "Settings", Style::ghost);
  back.icon = "chevron-left";
  page.sections.push_back(card({plain_row({recorded(actions, std::move(back), BackClick{})})}));

  std::vector<Row> sign_on = text_rows(v, s, kSignOnRows);
  sign_on.push_back(scope_row(s, actions));
  page.sections.push_back(section("Single sign-on", std::move(sign_on)));
  page.sections.push_back(section("Access rules", rule_rows(v, s, actions)));
  page.sections.push_back(section("Directory (LDAP)", text_rows(v, s, kDirectoryRows)));
  page.sections.push_back(section("Provisioning", scim_rows(v, s, actions)));

  std::vector<Row> posture = text_rows(v, s, kPostureRows);
  posture.push_back(prefs_switch_row(s, "posture-require-passkey-uv", "Passkeys need Face ID or a PIN",
                                     "Not just a tap on a security key.", s.settings.posture_passkey_uv));
  actions.add("posture-require-passkey-uv", KeySwitch{"posture-require-passkey-uv"});
  page.sections.push_back(section("Device posture", std::move(posture)));
  return page;
}

}  // namespace quelt::app
