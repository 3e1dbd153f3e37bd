// Tokens, device passes and access rules from the app, on the real stores
// in a configuration folder of the test's own.
#include "app/host_actions_access.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

#include "access/passes.h"
#include "access/test_env.h"
#include "acl/rules.h"
#include "secrets/token.h"
#include "signin/ldap_text.h"

namespace quelt::app {
namespace {

using namespace std::chrono_literals;

std::string token_on_disk(const testing::ConfigEnv& env) { return env.read("token"); }

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(AppToken, TheRuleOnTheTrimmedText) {
  testing::ConfigEnv env;
  struct Case {
    std::string token;
    const char* error;  // null: saved
  };
  const Case cases[] = {
      {std::string(11, 'a'), "use at least 12 characters"},
      {std::string(12, 'a'), "use more than one character over and over"},
      {std::string(11, 'a') + "z", nullptr},
      {"  " + std::string(11, 'b') + "z\n", nullptr},  // trimmed first
      {std::string(127, 'c') + "d", nullptr},
      {std::string(129, 'c'), "use at most 128 characters"},
      {"abcdefghijk\xc3\xa9", "use only letters, digits and - . _ ~"},  // 12 characters, 13 bytes
      {"abcdef ghijkl", "use only letters, digits and - . _ ~"},
      {"Az09-._~Az09-._~", nullptr},
      {std::string(9, 'x') + "\xc3\xa9", "use at least 12 characters"},  // 11 bytes: lengths come first
  };
  for (const auto& c : cases) {
    const std::string before = token_on_disk(env);
    auto r = app_token_set(c.token);
    if (!c.error) {
      ASSERT_TRUE(r) << c.token << ": " << r.message();
      EXPECT_EQ(*r, "Token saved.");
      std::string trimmed = c.token;
      trimmed.erase(0, trimmed.find_first_not_of(" \n"));
      trimmed.erase(trimmed.find_last_not_of(" \n") + 1);
      EXPECT_EQ(token_read(env.config() / "token"), trimmed);
      EXPECT_EQ(mode_of(env.config() / "token"), 0600u);
    } else {
      ASSERT_FALSE(r) << c.token;
      EXPECT_EQ(r.message(), c.error) << c.token;
      EXPECT_EQ(token_on_disk(env), before) << c.token;
    }
  }
}

TEST(AppToken, ResetWritesAFreshTokenAndReportsAFailedWrite) {
  testing::ConfigEnv env;
  ASSERT_TRUE(app_token_set("owner-chosen-token"));
  auto r = app_token_reset();
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(*r, "New token made. Devices using the old one must sign in again.");
  const auto first = token_read(env.config() / "token");
  ASSERT_TRUE(first);
  EXPECT_NE(*first, "owner-chosen-token");
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(mode_of(env.config() / "token"), 0600u);
  ASSERT_TRUE(app_token_reset());
  const auto second = token_read(env.config() / "token");
  EXPECT_NE(second, first);

  // The folder can't hold the file (a plain file stands in its place, which
  // refuses even a superuser): the cause comes back and nothing claims success.
  testing::ScopedEnv blocked("QUELT_CONFIG_DIR", (env.config() / "token" / "inside").string());
  auto failed = app_token_reset();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.message().find("Not a directory"), std::string::npos) << failed.message();
  EXPECT_EQ(token_read(env.config() / "token"), second);
}

TEST(AppToken, ResetInAReadOnlyFolderFailsWithItsCause) {
  if (::geteuid() == 0) GTEST_SKIP() << "a superuser writes into read-only folders";
  testing::ConfigEnv env;
  ASSERT_TRUE(app_token_set("owner-chosen-token"));
  ::chmod(env.config().c_str(), 0500);
  auto failed = app_token_reset();
  ::chmod(env.config().c_str(), 0700);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.message().find("Permission denied"), std::string::npos) << failed.message();
  EXPECT_EQ(token_read(env.config() / "token"), "owner-chosen-token");
}

TEST(AppRevoke, OneDeviceThenEveryone) {
  testing::AccessEnv env;
  auto a = access_issue_pass(env.store(), 1h, Scope{}, "laptop");
  auto b = access_issue_pass(env.store(), 1h, Scope{}, "phone");
  ASSERT_TRUE(a && b);

  auto gone = access_revoke_device(std::string("zzzzzzzz"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.message(), "that device's access has already ended");

  auto one = access_revoke_device(access_token_hash(a->token).substr(0, 8));
  ASSERT_TRUE(one) << one.message();
  EXPECT_EQ(*one, "Revoked. That device lost access.");
  EXPECT_FALSE(access_find_pass(env.store(), a->token));
  EXPECT_TRUE(access_find_pass(env.store(), b->token));

  auto all = access_revoke_device(std::nullopt);
  ASSERT_TRUE(all) << all.message();
  EXPECT_EQ(*all, "Revoked 1 device and every unused link.");
  EXPECT_FALSE(access_find_pass(env.store(), b->token));
  EXPECT_EQ(*access_revoke_device(std::nullopt), "Revoked 0 devices and every unused link.");
}

TEST(AppRevoke, EveryoneCountsInThePlural) {
  testing::AccessEnv env;
  ASSERT_TRUE(access_issue_pass(env.store(), 1h, Scope{}, "laptop"));
  ASSERT_TRUE(access_issue_pass(env.store(), 1h, Scope{}, "phone"));
  EXPECT_EQ(*access_revoke_device(std::nullopt), "Revoked 2 devices and every unused link.");
}

std::vector<std::string> matchers() {
  std::vector<std::string> out;
  for (const Rule& r : acl_load()) out.push_back(r.match);
  return out;
}

TEST(AppAcl, TheImpliedRulesAreWrittenOutByTheFirstOwnEdit) {
  testing::ConfigEnv env;
  env.write_config("settings.json", R"({"oidc_allow": ["ann@example.com", "@corp.example"]})");
  // The file is empty: removing rule 0 leaves the second implied one.
  env.write_config("acl.json", R"({"rules": []})");
  auto removed = app_acl_remove_rule(0);
  ASSERT_TRUE(removed) << removed.message();
  EXPECT_EQ(*removed, "");
  EXPECT_EQ(matchers(), std::vector<std::string>{"@corp.example"});

  auto past = app_acl_remove_rule(1);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.message(), "that rule has already gone");
  EXPECT_EQ(matchers(), std::vector<std::string>{"@corp.example"});

  Scope view;
  view.view_only = true;
  auto added = app_acl_add_rule("  group:Sales, North ", view);
  ASSERT_TRUE(added) << added.message();
  EXPECT_EQ(*added, "");
  const auto rules = acl_load();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[1].match, "group:sales, north");
  EXPECT_TRUE(rules[1].scope.view_only);
  EXPECT_FALSE(rules[1].duration_secs);
}

TEST(AppAcl, ARemovalByADrawnPositionLeavesARuleChangedMeanwhile) {
  testing::ConfigEnv env;
  const std::string before = R"({"rules": [{"match": "*"}, {"match": "group:ops"}]})";
  env.write_config("acl.json", before);
  // Drawn as [ann@…, group:ops]; someone else has since put "*" first.
  for (const auto& [index, drawn] : std::vector<std::pair<size_t, std::string>>{
           {0, "ann@example.com"}, {1, "*"}, {2, "group:ops"}, {0, "Group:ops"}}) {
    auto removed = app_acl_remove_rule(index, drawn);
    ASSERT_FALSE(removed) << index << " " << drawn;
    EXPECT_EQ(removed.message(), "that rule has already gone");
    EXPECT_EQ(env.read("acl.json"), before);
  }
  ASSERT_TRUE(app_acl_remove_rule(1, "group:ops"));
  EXPECT_EQ(matchers(), std::vector<std::string>{"*"});
}

TEST(AppAcl, AddingToNoFileStartsFromTheSettingsAndBadMatchersWriteNothing) {
  testing::ConfigEnv env;
  env.write_config("settings.json", R"({"oidc_allow": ["ann@example.com"]})");
  auto bad = app_acl_add_rule("not a matcher", Scope{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.message(), "not a matcher isn't an email, @domain, group:name or *");
  EXPECT_EQ(env.read("acl.json"), "<missing>");

  ASSERT_TRUE(app_acl_add_rule("*", Scope{}));
  EXPECT_EQ(matchers(), (std::vector<std::string>{"ann@example.com", "*"}));
  // Own rules now: the settings no longer stand in.
  ASSERT_TRUE(app_acl_remove_rule(0));
  ASSERT_TRUE(app_acl_remove_rule(0));
  EXPECT_EQ(matchers(), std::vector<std::string>{});
  EXPECT_EQ(nlohmann::json::parse(env.read("acl.json")), nlohmann::json::parse(R"({"rules":[]})"));
}

TEST(AppAcl, GroupNamesFromDistinguishedNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"CN=Sales\\, North,OU=Groups,DC=corp", "Sales, North"},
      {"cn= Admins ,ou=x", "Admins"},
      {"Plain Group", "Plain Group"},
      {"CN=a\\=b,DC=x", "a=b"},
  };
  for (const auto& [dn, name] : cases) EXPECT_EQ(signin::ldap_split_dn(dn), name) << dn;
}

}  // namespace
}  // namespace quelt::app
