// The organisation page as tables over snapshots of a real configuration
// folder and what the window holds.
#include "app/teams/teams_page.h"
#include "app/page_check.h"
#include "app/page_testing.h"

#include <gtest/gtest.h>

#include "app/start_options.h"
#include "testing/config_env.h"

namespace quelt::app {
namespace {

HostSnapshot snapshot_of(const testing::ConfigEnv& env) {
  SnapshotOptions options;
  options.socket = env.root() / "no-host.sock";
  return app_snapshot_load(options);
}

struct Window {
  std::vector<TextInput> inputs = [] {
    auto all = settings_inputs();
    for (auto& p : page_inputs()) all.push_back(std::move(p));
    return all;
  }();
  TeamsView view() const {
    TeamsView v;
    v.input = [this](std::string_view id) -> const TextInput* {
      for (const auto& i : inputs) {
        if (i.id == id) return &i;
      }
      return nullptr;
    };
    return v;
  }
};

TEST(TeamsRules, DurationWords) {
  const struct {
    std::optional<uint64_t> seconds;
    std::string_view words;
  } cases[] = {
      {std::nullopt, "1 day"}, {0, "0 minutes"},  {60, "1 minute"}, {90, "2 minutes"},   {3599, "60 minutes"},
      {3600, "1 hour"},        {5400, "2 hours"}, {86400, "1 day"}, {90000, "25 hours"}, {172800, "2 days"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rule_duration_words(c.seconds), c.words) << (c.seconds ? *c.seconds : 0);
  }
}

TEST(TeamsRules, IconsCompareTheGroupPrefixByteForByte) {
  const struct {
    std::string_view matcher;
    std::string_view icon;
  } cases[] = {{"group:x", "users"}, {"group:", "users"}, {"group", "mail"}, {"Group:x", "mail"}, {"*", "mail"}};
  for (const auto& c : cases) EXPECT_EQ(rule_icon(c.matcher), c.icon) << c.matcher;
}

TEST(TeamsPage, RulesDerivedFromWhoMaySignInSaySoInBothScopes) {
  for (const auto& [view_only, words] :
       std::vector<std::pair<bool, std::string>>{{false, "full control"}, {true, "view only"}}) {
    testing::ConfigEnv env;
    env.write_config("settings.json", std::string(R"({"oidc_allow": ["ann@example.com", "@corp.example"],)") +
                                          R"("oidc_view_only": )" + (view_only ? "true" : "false") + "}");
    const HostSnapshot s = snapshot_of(env);
    ASSERT_TRUE(s.rules_from_settings);
    Window w;
    TeamsActions actions;
    const Page page = teams_page(w.view(), s, actions);
    const Section* rules = find_section(page, "ACCESS RULES");
    ASSERT_NE(rules, nullptr);
    const std::string expected = words + " \u00b7 signed in for 1 day \u00b7 from Who may sign in";
    for (std::string_view matcher : {"ann@example.com", "@corp.example"}) {
      const Row* row = find_row(page, matcher);
      ASSERT_NE(row, nullptr) << matcher;
      EXPECT_EQ(row->description, expected);
      EXPECT_EQ(row->icon, "mail");
    }
    // The trash button removes the rule it drew, by position and matcher.
    const Control* trash = find_control(page, rule_remove_id(1));
    ASSERT_NE(trash, nullptr);
    EXPECT_EQ(trash->tooltip, "Remove the rule for @corp.example");
    const auto* click = actions.find(rule_remove_id(1));
    ASSERT_NE(click, nullptr);
    const auto& job = std::get<RemoveAccessRule>(std::get<AppJob>(*click));
    EXPECT_EQ(job.index, 1u);
    EXPECT_EQ(job.matcher, "@corp.example");
    const Control* scope = find_control(page, "oidc-scope");
    ASSERT_NE(scope, nullptr);
    ASSERT_EQ(scope->options.size(), 2u);
    EXPECT_EQ(scope->options[1].chosen, view_only);
    EXPECT_TRUE(scope->enabled);
  }
}

TEST(TeamsPage, OwnRulesAndTheEmptyNote) {
  testing::ConfigEnv env;
  env.write_config("settings.json", R"({"oidc_allow": ["ann@example.com"]})");
  env.write_config("acl.json", R"({"rules": [{"match": "group:ops", "scope": {"view_only": true, "ask": true},
                                              "duration_secs": 5400}]})");
  Window w;
  TeamsActions actions;
  Page page = teams_page(w.view(), snapshot_of(env), actions);
  const Row* row = find_row(page, "group:ops");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->icon, "users");
  EXPECT_EQ(row->description, "view only, asks first \u00b7 signed in for 2 hours");
  EXPECT_EQ(find_row(page, "ann@example.com"), nullptr);

  testing::ConfigEnv empty;
  page = teams_page(w.view(), snapshot_of(empty), actions);
  const Section* rules = find_section(page, "ACCESS RULES");
  ASSERT_NE(rules, nullptr);
  ASSERT_EQ(rules->rows.front().kind, RowKind::note);
  EXPECT_EQ(rules->rows.front().title + rules->rows.front().description,
            "No rules: nobody can sign in with a directory account yet.");
  EXPECT_NE(find_control(page, "add-rule"), nullptr);
  EXPECT_NE(find_control(page, std::string(kMatcherInput)), nullptr);
}

TEST(TeamsPage, SecretsAreMaskedNeverShownAndSayWhenStored) {
  testing::ConfigEnv env;
  env.write_config("settings.json", R"({"ldap_bind_dn": "cn=reader,dc=example,dc=com"})");
  env.write_config("oidc-secret", "s3cret-value\n");
  Window w;
  // Whatever the window holds, a secret input starts empty.
  for (auto& i : w.inputs) {
    if (i.id == "setting-oidc-client-secret") i.text = "typed";
  }
  TeamsActions actions;
  const Page page = teams_page(w.view(), snapshot_of(env), actions);
  const struct {
    std::string_view title, id, description, placeholder;
    bool masked;
  } cases[] = {
      {"Client secret", "setting-oidc-client-secret", "Set \u00b7 type to replace", "Not set", true},
      {"Its password", "setting-ldap-bind-password", "", "Not set", true},
      {"Search account", "setting-ldap-bind-dn", "Default: anonymous.",
       "e.g. account to search with (default anonymous)", false},
      {"Server", "setting-ldap-url", "ldaps://, or ldap:// with StartTLS.", "e.g. ldaps://ldap.example.com", false},
  };
  for (const auto& c : cases) {
    const Row* row = find_row(page, c.title);
    ASSERT_NE(row, nullptr) << c.title;
    EXPECT_EQ(row->description, c.description) << c.title;
    const Control& input = row->controls.front();
    EXPECT_EQ(input.id, c.id);
    EXPECT_EQ(input.placeholder, c.placeholder) << c.title;
    EXPECT_EQ(input.kind == ControlKind::secret_input, c.masked) << c.title;
    if (c.masked) {
      EXPECT_EQ(input.state, "");
    }
  }
  EXPECT_EQ(find_control(page, "setting-ldap-bind-dn")->state, "cn=reader,dc=example,dc=com");
}

TEST(TeamsPage, PinnedKeysAreDisabledWithTheManagedNote) {
  testing::ConfigEnv env;
  Window w;
  TeamsActions actions;
  HostSnapshot s = snapshot_of(env);
  s.policies["oidc-scope"] = "view-only";
  s.policies["ldap-url"] = "ldaps://ldap.example.com";
  s.policies["posture-require-passkey-uv"] = "on";
  const Page page = teams_page(w.view(), s, actions);
  EXPECT_FALSE(find_control(page, "oidc-scope")->enabled);
  EXPECT_EQ(find_row(page, "Signed-in people may")->description, "Unless an access rule below says otherwise.");
  EXPECT_FALSE(find_control(page, "setting-ldap-url")->enabled);
  EXPECT_EQ(find_row(page, "Server")->description, "ldaps://, or ldap:// with StartTLS. Managed by your organization.");
  EXPECT_TRUE(find_control(page, "setting-ldap-user-dn")->enabled);
  EXPECT_FALSE(find_control(page, "posture-require-passkey-uv")->enabled);
  EXPECT_EQ(find_row(page, "Passkeys need Face ID or a PIN")->description,
            "Not just a tap on a security key. Managed by your organization.");
}

TEST(TeamsPage, TheTokenRowAndTheOneTimeBox) {
  testing::ConfigEnv env;
  Window w;
  TeamsActions actions;
  Page page = teams_page(w.view(), snapshot_of(env), actions);
  EXPECT_EQ(find_control(page, "scim-off"), nullptr);
  EXPECT_EQ(find_control(page, "scim-new")->label, "Make a token");
  EXPECT_EQ(find_row(page, "SCIM token")->description, "Let your identity provider add and remove people.");
  EXPECT_EQ(find_control(page, "copy-scim"), nullptr);

  env.write_config("scim-token", std::string(48, 'a'));
  TeamsView v = w.view();
  v.new_token = std::string(48, 'b');
  page = teams_page(v, snapshot_of(env), actions);
  EXPECT_EQ(find_control(page, "scim-off")->label, "Remove");
  EXPECT_EQ(find_control(page, "scim-new")->label, "Replace\u2026");
  EXPECT_EQ(find_row(page, "SCIM token")->description,
            "Set. Your identity provider uses it at <this computer's address>/scim/v2.");
  const Control* copy = find_control(page, "copy-scim");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->tooltip, "Copy the token");
  bool shown = false;
  for (const auto& section : page.sections) {
    for (const auto& row : section.rows) {
      for (const auto& c : row.controls) shown |= c.kind == ControlKind::mono_text && c.label + c.state == *v.new_token;
    }
  }
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace quelt::app

namespace quelt::app {
namespace {

// Each control the page draws reaches its table and each entry has its
// control: rules from the sign-in list, rules of the access file, a token
// made and not copied.
TEST(TeamsPage, EveryControlHasItsClickAndEveryClickItsControl) {
  for (bool from_settings : {true, false}) {
    testing::ConfigEnv env;
    if (from_settings) {
      env.write_config("settings.json", R"({"oidc_allow": ["ann@example.com", "group:ops"]})");
    } else {
      env.write_config("acl.json", R"({"rules": [{"match": "bob@example.com"}, {"match": "group:dev"}]})");
    }
    const HostSnapshot s = snapshot_of(env);
    Window w;
    TeamsView view = w.view();
    view.new_token = "qsc_made_here";
    TeamsActions actions;
    const Page page = teams_page(view, s, actions);
    EXPECT_EQ(page_check(page, actions.ids()), std::vector<std::string>{}) << from_settings;
  }
}

}  // namespace
}  // namespace quelt::app
