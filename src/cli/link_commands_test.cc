// Guest links and the token from the command line, over a configuration
// folder of the test's own: the texts, the JSON, the refusals, the list of
// passes, the duration words and the token's rule.
#include "cli/link_commands.h"

#include <gtest/gtest.h>

#include <deque>
#include <regex>

#include "access/passes.h"
#include "access/store.h"
#include "access/test_env.h"
#include "base/clock.h"
#include "cli/print_testing.h"
#include "secrets/token.h"
#include "state/status.h"

namespace quelt::cli {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNotRunning = "Quelt isn't running here. Start it (quelt setup), then try again.";

void write_status(const testing::AccessEnv& env, uint64_t updated, std::optional<std::string> url) {
  Status s;
  s.version = "0";
  s.url = std::move(url);
  s.updated = updated;
  env.write_config("status.json", status_file_text(s));
}

TEST(DurationWords, TheTable) {
  const std::pair<uint64_t, const char*> cases[] = {
      {900, "15 minutes"},  {86400, "1 day"},    {604800, "7 days"},   {90000, "25 hours"},  {5400, "2 hours"},
      {3599, "60 minutes"}, {59, "1 minute"},    {0, "0 minutes"},     {60, "1 minute"},     {61, "2 minutes"},
      {3600, "1 hour"},     {5399, "1 hour"},    {129600, "36 hours"}, {2592000, "30 days"}, {1800, "30 minutes"},
      {172800, "2 days"},   {86401, "24 hours"}, {300, "5 minutes"},
  };
  for (const auto& [secs, words] : cases) EXPECT_EQ(format_duration_words(secs), words) << secs;
}

TEST(TokenRule, TheTable) {
  const std::pair<std::string, const char*> cases[] = {
      {std::string(11, 'a'), "use at least 12 characters"},
      {std::string(12, 'a'), "use more than one character over and over"},
      {std::string(11, 'a') + "b", ""},
      {std::string(127, 'Z') + "y", ""},
      {"abcdefghijklm", "that one is among the first a guesser tries; use a token of your own"},
      {std::string(129, 'a'), "use at most 128 characters"},
      {"abcdef ghijk", "use only letters, digits and - . _ ~"},
      {"abcdefghijé", "use only letters, digits and - . _ ~"},  // 12 bytes
      {"A-b.c_d~0123", ""},
      {"", "use at least 12 characters"},
  };
  for (const auto& [token, message] : cases) {
    auto r = token_rule_check(token);
    EXPECT_EQ(r ? std::string() : r.message(), message) << token;
  }
}

TEST(LinkCommand, TextAndJsonForARunningHost) {
  testing::AccessEnv env;
  testing::ScopedEnv base("QUELT_BASE", "https://svc.test/");
  write_status(env, unix_time_s(), "http://100.64.0.1:8080//");

  Scope view_only;
  view_only.view_only = true;
  Out text;
  ASSERT_TRUE(link_command(30min, false, false, view_only, text.print()));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text.text, m, std::regex("\nhttp://100\\.64\\.0\\.1:8080/#l=([0-9a-f]{32})\n\n")))
      << text.text;
  EXPECT_TRUE(text.text.ends_with(
      "\n\nWorks on one device, within 15 minutes. Gives that device 30 minutes of access (view only).\n"
      "See who's in: quelt link --list · cut off everyone: quelt link --revoke\n"))
      << text.text;
  EXPECT_EQ(env.read("remote/enabled"), "<missing>");

  Out json;
  const uint64_t before = unix_time_s();
  ASSERT_TRUE(link_command(60s, true, true, Scope{}, json.print()));
  std::regex shape(
      R"re(\{"url":"https://svc\.test/app/#r=[A-Za-z0-9_-]{87}&l=([0-9a-f]{32})","link_expires":(\d+),)re"
      R"re("grant_secs":300,"scope":\{"view_only":false,"files":true,"clipboard":true,"ask":false,"passkey":false\},)re"
      R"re("summary":"Works on one device, within 15 minutes\. Gives that device 5 minutes of access \(full control\)\."\}\n)re");
  ASSERT_TRUE(std::regex_match(json.text, m, shape)) << json.text;
  const uint64_t expires = std::stoull(m[2]);
  EXPECT_GE(expires, before + 900);
  EXPECT_LE(expires, unix_time_s() + 900);
  EXPECT_EQ(env.read("remote/enabled"), "1");
  EXPECT_EQ(access_read_store(access_store_path()).links.size(), 2u);

  Out month;
  ASSERT_TRUE(link_command(std::chrono::hours(24 * 90), true, false, Scope{}, month.print()));
  EXPECT_NE(month.text.find("\"grant_secs\":2592000,"), std::string::npos) << month.text;
  EXPECT_NE(month.text.find("30 days of access"), std::string::npos) << month.text;
}

TEST(LinkCommand, NoRunningHostStoresNothing) {
  testing::AccessEnv env;
  for (int k = 0; k < 3; ++k) {
    if (k == 1) write_status(env, unix_time_s() - 6, "http://h");
    if (k == 2) write_status(env, unix_time_s(), std::nullopt);
    Out out;
    auto r = link_command(1h, false, false, Scope{}, out.print());
    ASSERT_FALSE(r) << k;
    EXPECT_EQ(r.message(), kNotRunning);
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(env.read(), "<missing>");
  }
  // A clock behind the status counts as fresh.
  write_status(env, unix_time_s() + 100, "http://h");
  Out out;
  EXPECT_TRUE(link_command(1h, false, false, Scope{}, out.print()));
}

TEST(LinkList, NothingABrowserAndTimeLeft) {
  testing::AccessEnv env;
  Out none, none_json;
  link_list(false, none.print());
  link_list(true, none_json.print());
  EXPECT_EQ(none.text, "No devices have magic-link access.\n");
  EXPECT_EQ(none_json.text, "{\"passes\":[]}\n");

  Scope asks;
  asks.ask = true;
  asks.files = false;
  ASSERT_TRUE(access_issue_pass(access_store_path(), 95min, asks, ""));
  ASSERT_TRUE(access_issue_pass(access_store_path(), 300s, Scope{}, "Pixel 8"));
  // One pass that lapses within the minute.
  ASSERT_TRUE(
      access_store_update(access_store_path(), [](AccessStore& s, uint64_t now) { s.passes[1].expires = now + 59; }));
  const auto passes = access_read_unexpired(access_store_path());
  ASSERT_EQ(passes.size(), 2u);
  Out text, json;
  link_list(false, text.print());
  link_list(true, json.print());
  EXPECT_EQ(text.text, passes[0].id + "  A browser  no files, asks first  2 hours left\n" + passes[1].id +
                           "  Pixel 8  full control  1 minute left\n\nCut one off: quelt link --revoke <id>\n");
  EXPECT_EQ(json.text,
            "{\"passes\":[" + pass_summary_serialize(passes[0]) + "," + pass_summary_serialize(passes[1]) + "]}\n");
}

// Entries as a person would type them.
struct Typed {
  bool terminal = true;
  std::deque<Result<std::string>> entries;
  std::optional<std::string> line;
  std::vector<std::pair<std::string, bool>> asked;
  std::string noted;
  TokenInput input() {
    TokenInput in;
    in.interactive = [this] { return terminal; };
    in.hidden = [this](std::string_view prompt, bool rule) -> Result<std::string> {
      asked.emplace_back(std::string(prompt), rule);
      auto next = entries.front();
      entries.pop_front();
      return next;
    };
    in.read_line = [this] { return line; };
    in.note = [this](std::string_view t) { noted += t; };
    return in;
  }
};

TEST(TokenSet, TwoEntriesThatMustMatch) {
  testing::AccessEnv env;
  env.write_config("token", "old-token-0123456789\n");
  const auto file = env.config() / "token";
  Typed differ{true, {std::string("new-token-000000"), std::string("new-token-000001")}, {}, {}, {}};
  auto r = token_set(file, differ.input());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "the tokens don't match; nothing changed");
  EXPECT_EQ(differ.asked,
            (std::vector<std::pair<std::string, bool>>{{"New access token", true}, {"Again, to confirm", false}}));
  EXPECT_EQ(env.read("token"), "old-token-0123456789\n");

  Typed cancelled{true, {make_error("cancelled")}, {}, {}, {}};
  EXPECT_EQ(token_set(file, cancelled.input()).message(), "cancelled");

  Typed same{true, {std::string("new-token-000000"), std::string("new-token-000000")}, {}, {}, {}};
  ASSERT_TRUE(token_set(file, same.input()));
  EXPECT_EQ(*token_read(file), "new-token-000000");
  EXPECT_EQ(same.noted,
            "Token saved. The running host uses it for new connections right away; devices using the old token must "
            "sign in again.\n");
}

TEST(TokenSet, OneLineFromAPipeTrimmed) {
  testing::AccessEnv env;
  const auto file = env.config() / "token";
  Typed piped{false, {}, std::string("  piped-token-1234\t "), {}, {}};
  ASSERT_TRUE(token_set(file, piped.input()));
  EXPECT_TRUE(piped.asked.empty());
  EXPECT_EQ(env.read("token"), "piped-token-1234");

  Typed bad{false, {}, std::string("short"), {}, {}};
  EXPECT_EQ(token_set(file, bad.input()).message(), "use at least 12 characters");
  Typed empty{false, {}, std::nullopt, {}, {}};
  EXPECT_EQ(token_set(file, empty.input()).message(), "use at least 12 characters");
  EXPECT_EQ(env.read("token"), "piped-token-1234");
  EXPECT_EQ(bad.noted, "");
}

}  // namespace
}  // namespace quelt::cli
