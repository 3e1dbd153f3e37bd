#include "acl/rules.h"

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "testing/config_env.h"
#include "testing/log_capture.h"

namespace quelt {
namespace {

TEST(AclMatcher, TheFourFormsAndNothingElse) {
  const std::string g256 = "group:" + std::string(256, 'g');
  const std::string g257 = "group:" + std::string(257, 'g');
  // clang-format off
  struct Case { std::string matcher; bool valid; };
  const Case cases[] = {
      {"*", true},            {"  *\t", true},          {"**", false},
      {"@", false},           {"@example", false},      {"@exa mple.com", false},
      {"@example.com", true}, {"@a@b.com", false},      {"group:", false},
      {"group:   ", false},   {g256, true},             {g257, false},
      {"group:Sales Team", true}, {"ann@example", true}, {"ann@example.com", true},
      {"a@b@c.com", false},   {"ann @example.com", false}, {"@ann", false},
      {"ann@", false},        {"plain", false},         {"Group:x", false},
      {"\u00a0ann@x\u2003", true}, {"a\tb@c", true},    {"", false},
  };
  // clang-format on
  for (const Case& c : cases) {
    auto r = acl_matcher_check(c.matcher);
    EXPECT_EQ(r.ok(), c.valid) << "\"" << c.matcher << "\"";
  }
  EXPECT_EQ(acl_matcher_check("  two words  ").message(), "two words isn't an email, @domain, group:name or *");
}

TEST(AclRules, TheFileRoundTripsAndBadFilesReadAsNoRules) {
  testing::ConfigEnv env;
  EXPECT_TRUE(acl_load().empty());
  for (const char* bad : {"{", "[]", "{}", R"({"rules": []})", R"({"rules": null})"}) {
    env.write_config("acl.json", bad);
    EXPECT_TRUE(acl_load().empty()) << bad;
  }
  env.write_config("acl.json", R"({"rules": [{"match": "*", "other": 1}], "x": 2})");
  auto loaded = acl_load();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_TRUE(loaded[0].scope.files);
  EXPECT_TRUE(loaded[0].scope.clipboard);
  EXPECT_FALSE(loaded[0].duration_secs);

  Rule viewer{"@example.com", Scope{}, 3600};
  viewer.scope.view_only = true;
  ASSERT_TRUE(acl_save({viewer, Rule{"*", Scope{}, std::nullopt}}));
  EXPECT_EQ(env.read("acl.json"),
            "{\n  \"rules\": [\n    {\n      \"match\": \"@example.com\",\n      \"scope\": {\n        \"view_only\": "
            "true,\n        \"files\": true,\n        \"clipboard\": true,\n        \"ask\": false,\n        "
            "\"passkey\": false\n      },\n      \"duration_secs\": 3600\n    },\n    {\n      \"match\": \"*\",\n  "
            "    \"scope\": {\n        \"view_only\": false,\n        \"files\": true,\n        \"clipboard\": true,\n "
            "       \"ask\": false,\n        \"passkey\": false\n      }\n    }\n  ]\n}");
  EXPECT_TRUE(acl_rules_equal(acl_load(), {viewer, Rule{"*", Scope{}, std::nullopt}}));
}

TEST(AclRules, ADamagedFileIsKeptAsideBeforeTheNextChangeAndAnUnreadableOneIsNeverReplaced) {
  testing::ConfigEnv env;
  const std::string damaged = R"({"rules": [{"match": "ann@example.org"}, )";
  env.write_config("acl.json", damaged);
  const StoredRules stored = acl_read_stored();
  EXPECT_EQ(stored.file.state, StoreFile::State::kInvalid);
  EXPECT_TRUE(stored.rules.empty());
  {
    testing::LogCapture log;
    ASSERT_TRUE(acl_update([](std::vector<Rule>& rules) -> Result<void> {
      rules.push_back(Rule{"bob@example.org", Scope{}, std::nullopt});
      return {};
    }));
    const std::string path = (env.config() / "acl.json").string();
    EXPECT_NE(log.text().find("warning acl: " + path + " couldn't be used ("), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("); kept it as " + path + ".bad"), std::string::npos) << log.text();
  }
  EXPECT_EQ(env.read("acl.json.bad"), damaged);
  ASSERT_EQ(acl_load().size(), 1u);
  EXPECT_EQ(acl_load()[0].match, "bob@example.org");
  // A change of a usable file keeps no copy.
  ASSERT_TRUE(acl_save({}));
  EXPECT_FALSE(std::filesystem::exists(env.config() / "acl.json.bad.1"));

  std::filesystem::remove(env.config() / "acl.json");
  std::filesystem::create_directory(env.config() / "acl.json");  // can't be read as a file
  EXPECT_FALSE(acl_save({Rule{"*", Scope{}, std::nullopt}}));
  EXPECT_TRUE(std::filesystem::is_directory(env.config() / "acl.json"));
}

TEST(AclRules, SavingRefusesABadMatcherAndWritesNothing) {
  testing::ConfigEnv env;
  ASSERT_TRUE(acl_save({Rule{"*", Scope{}, std::nullopt}}));
  const std::string before = env.read("acl.json");
  auto refused = acl_save({Rule{"*", Scope{}, std::nullopt}, Rule{" nobody ", Scope{}, std::nullopt}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "nobody isn't an email, @domain, group:name or *");
  EXPECT_EQ(env.read("acl.json"), before);
  auto failed = acl_update([](std::vector<Rule>& rules) -> Result<void> {
    rules.clear();
    return make_error("no");
  });
  EXPECT_FALSE(failed);
  EXPECT_EQ(env.read("acl.json"), before);
}

TEST(AclRules, OidcAllowStandsInForAnEmptyList) {
  testing::ConfigEnv env;
  env.write_config("settings.json", R"({"oidc_allow": ["Ann@Example.com ", "@corp.example"], "oidc_view_only": true})");
  auto rules = acl_rules_effective();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].match, "Ann@Example.com ");
  EXPECT_TRUE(rules[0].scope.view_only);
  EXPECT_TRUE(rules[0].scope.files);
  EXPECT_FALSE(rules[1].duration_secs);
  ASSERT_TRUE(acl_save({Rule{"*", Scope{}, std::nullopt}}));
  ASSERT_EQ(acl_rules_effective().size(), 1u);
  EXPECT_EQ(acl_rules_effective()[0].match, "*");
}

TEST(AclRules, EqualityLooksAtEveryField) {
  const Rule base{"*", Scope{}, std::nullopt};
  auto with = [&](auto edit) {
    Rule r = base;
    edit(r);
    return std::vector<Rule>{r};
  };
  EXPECT_TRUE(acl_rules_equal({base}, {base}));
  EXPECT_TRUE(acl_rules_equal({}, {}));
  EXPECT_FALSE(acl_rules_equal({base}, {}));
  EXPECT_FALSE(acl_rules_equal({base, base}, {base}));
  EXPECT_FALSE(acl_rules_equal({base}, with([](Rule& r) { r.match = "* "; })));
  EXPECT_FALSE(acl_rules_equal({base}, with([](Rule& r) { r.duration_secs = 86400; })));
  EXPECT_FALSE(acl_rules_equal({base}, with([](Rule& r) { r.scope.app = ""; })));
  EXPECT_FALSE(acl_rules_equal({base}, with([](Rule& r) { r.scope.support = true; })));
  EXPECT_FALSE(acl_rules_equal({base}, with([](Rule& r) { r.scope.ask = true; })));
  EXPECT_FALSE(acl_rules_equal(with([](Rule& r) { r.duration_secs = 5; }), with([](Rule& r) { r.duration_secs = 6; })));
}

}  // namespace
}  // namespace quelt
