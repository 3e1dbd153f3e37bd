// `quelt acl` over a configuration folder of the test's own: listings,
// adds and removes in sequence, the oidc-allow stand-in and the JSON forms.
#include "cli/acl_command.h"

#include <gtest/gtest.h>

#include "acl/rules.h"
#include "testing/config_env.h"

namespace quelt::cli {
namespace {

struct Run {
  std::string out, err;
  Result<void> result;
};

Run acl(std::optional<cmd::AclCommand> command, bool json = false) {
  Run run;
  run.result = acl_command(
      command, json, [&](std::string_view t) { run.out += t; }, [&](std::string_view t) { run.err += t; });
  return run;
}

cmd::AclAdd add(std::string matcher) {
  cmd::AclAdd a;
  a.matcher = std::move(matcher);
  return a;
}

constexpr const char* kFullScope = R"({"view_only":false,"files":true,"clipboard":true,"ask":false,"passkey":false})";

TEST(AclCommand, NothingStoredAndNothingAllowed) {
  testing::ConfigEnv env;
  auto text = acl(std::nullopt);
  ASSERT_TRUE(text.result);
  EXPECT_EQ(text.out,
            "No access rules: nobody can sign in with a directory account.\nAdd one: quelt acl add @example.com\n");
  EXPECT_EQ(acl(std::nullopt, true).out, "{\"rules\":[],\"implicit\":true}\n");
  // Any add stores a one-rule list; any remove has nothing to remove.
  cmd::AclAdd far = add("*");
  far.at = 7;
  ASSERT_TRUE(acl(far).result);
  EXPECT_EQ(acl_load().size(), 1u);
  std::filesystem::remove(env.config() / "acl.json");
  auto none = acl(cmd::AclRemove{0});
  ASSERT_FALSE(none.result);
  EXPECT_EQ(none.result.message(), "no rule 0; see quelt acl");
  EXPECT_EQ(env.read("acl.json"), "<missing>");
}

TEST(AclCommand, ADamagedFileIsNamedNotListedAsNoRules) {
  testing::ConfigEnv env;
  env.write_config("acl.json", "{\"rules\": [");
  const std::string path = (env.config() / "acl.json").string();
  const std::string said = path + " couldn't be used (";
  auto text = acl(std::nullopt);
  ASSERT_TRUE(text.result);
  EXPECT_TRUE(text.err.starts_with(said)) << text.err;
  EXPECT_NE(text.err.find("); the next change keeps it aside as acl.json.bad\n"), std::string::npos) << text.err;
  EXPECT_TRUE(acl(std::nullopt, true).err.starts_with(said));
  // The add that follows keeps the old bytes aside and stores its rule alone.
  ASSERT_TRUE(acl(add("ann@example.org")).result);
  EXPECT_EQ(env.read("acl.json.bad"), "{\"rules\": [");
  EXPECT_EQ(acl(std::nullopt).err, "");
  EXPECT_EQ(acl_load().size(), 1u);
}

TEST(AclCommand, OidcAllowEntriesListAndBecomeStoredRules) {
  testing::ConfigEnv env;
  env.write_config("settings.json", R"({"oidc_allow": ["Ann@Example.com", "@corp.example"]})");
  auto text = acl(std::nullopt);
  EXPECT_EQ(text.out,
            "From oidc-allow (quelt acl add … replaces these):\n"
            "  0  Ann@Example.com  full control  for 1 day\n"
            "  1  @corp.example  full control  for 1 day\n");
  EXPECT_EQ(acl(std::nullopt, true).out, std::string("{\"rules\":[{\"match\":\"Ann@Example.com\",\"scope\":") +
                                             kFullScope + "},{\"match\":\"@corp.example\",\"scope\":" + kFullScope +
                                             "}],\"implicit\":true}\n");
  env.write_config("settings.json", R"({"oidc_allow": ["Ann@Example.com", "@corp.example"], "oidc_view_only": true})");
  EXPECT_NE(acl(std::nullopt).out.find("  0  Ann@Example.com  view only  for 1 day\n"), std::string::npos);

  // The first add keeps the entries in force beside the new rule.
  cmd::AclAdd star = add("  *  ");
  star.at = 0;
  star.grant = 8 * 3600;
  star.view_only = true;
  auto added = acl(star);
  ASSERT_TRUE(added.result) << added.result.message();
  EXPECT_EQ(added.out,
            "  0  *  view only  for 8 hours\n"
            "  1  Ann@Example.com  view only  for 1 day\n"
            "  2  @corp.example  view only  for 1 day\n");
  EXPECT_TRUE(acl(std::nullopt, true).out.ends_with("],\"implicit\":false}\n"));
}

TEST(AclCommand, AddsAndRemovesInSequence) {
  testing::ConfigEnv env;
  struct Step {
    std::optional<cmd::AclCommand> command;
    std::string out;
  };
  cmd::AclAdd upper = add("  Bob@Example.COM ");
  upper.no_files = true;
  upper.ask = true;
  upper.grant = 90 * 60;
  cmd::AclAdd first = add("group:Sales Team");
  first.at = 0;
  first.grant = 59;
  cmd::AclAdd middle = add("@example.org");
  middle.at = 1;
  middle.no_clipboard = true;
  middle.grant = 7 * 86400;
  const Step steps[] = {
      {upper, "  0  bob@example.com  no files, asks first  for 2 hours\n"},
      {first,
       "  0  group:sales team  full control  for 1 minute\n  1  bob@example.com  no files, asks first  for "
       "2 hours\n"},
      {middle,
       "  0  group:sales team  full control  for 1 minute\n  1  @example.org  no clipboard  for 7 days\n  2  "
       "bob@example.com  no files, asks first  for 2 hours\n"},
      {cmd::AclRemove{1},
       "  0  group:sales team  full control  for 1 minute\n  1  bob@example.com  no files, asks "
       "first  for 2 hours\n"},
      {cmd::AclRemove{0}, "  0  bob@example.com  no files, asks first  for 2 hours\n"},
  };
  for (const Step& step : steps) {
    auto run = acl(step.command);
    ASSERT_TRUE(run.result) << run.result.message();
    EXPECT_EQ(run.out, step.out);
  }
  auto past = acl(cmd::AclRemove{1});
  EXPECT_EQ(past.result.message(), "no rule 1; see quelt acl");
  auto bad = acl(add("two words"));
  EXPECT_EQ(bad.result.message(), "two words isn't an email, @domain, group:name or *");
  EXPECT_EQ(bad.out, "");

  auto json = acl(add("*"), true);
  EXPECT_EQ(json.out, std::string("{\"rules\":[{\"match\":\"bob@example.com\",\"scope\":{\"view_only\":false,"
                                  "\"files\":false,\"clipboard\":true,\"ask\":true,\"passkey\":false},"
                                  "\"duration_secs\":5400},{\"match\":\"*\",\"scope\":") +
                          kFullScope + "}]}\n");
  auto removed = acl(cmd::AclRemove{0}, true);
  ASSERT_TRUE(removed.result);
  auto last = acl(cmd::AclRemove{0}, true);
  ASSERT_TRUE(last.result);
  EXPECT_EQ(last.out, "{\"rules\":[]}\n");
  EXPECT_EQ(last.err, "");  // no oidc-allow entries come back
  EXPECT_EQ(acl(cmd::AclRemove{0}).out, "");
}

TEST(AclCommand, RemovingTheLastStoredRuleBringsOidcAllowBackAndSaysSo) {
  testing::ConfigEnv env;
  env.write_config("settings.json", R"({"oidc_allow": ["ann@example.com"]})");
  ASSERT_TRUE(acl_save({Rule{"*", Scope{}, std::nullopt}}));
  auto removed = acl(cmd::AclRemove{0});
  ASSERT_TRUE(removed.result);
  EXPECT_EQ(removed.out, "");
  EXPECT_EQ(removed.err,
            "No stored rules are left, so the oidc-allow entries are in force again (quelt acl shows them).\n");
  EXPECT_EQ(acl(std::nullopt, true).out, std::string("{\"rules\":[{\"match\":\"ann@example.com\",\"scope\":") +
                                             kFullScope + "}],\"implicit\":true}\n");
}

TEST(AclCommand, AnOidcEntryThatIsNoMatcherStopsTheSave) {
  testing::ConfigEnv env;
  env.write_config("settings.json", R"({"oidc_allow": ["nobody"]})");
  auto run = acl(add("*"));
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.message(), "nobody isn't an email, @domain, group:name or *");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(env.read("acl.json"), "<missing>");
}

TEST(AclCommand, DurationsAsTheListingWordsThem) {
  testing::ConfigEnv env;
  const std::pair<uint64_t, const char*> cases[] = {{1800, "30 minutes"}, {5400, "2 hours"},  {129600, "36 hours"},
                                                    {172800, "2 days"},   {604800, "7 days"}, {59, "1 minute"}};
  for (const auto& [secs, words] : cases) {
    std::filesystem::remove(env.config() / "acl.json");
    cmd::AclAdd a = add("*");
    a.grant = secs;
    auto run = acl(a);
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.out, std::string("  0  *  full control  for ") + words + "\n");
  }
}

}  // namespace
}  // namespace quelt::cli
