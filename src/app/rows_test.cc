// The snapshot's rows: the lenient reading of pipe replies and the filters
// over passes, grants, clients and history.
#include "app/rows.h"

#include <gtest/gtest.h>

#include "push/store.h"

namespace quelt::app {
namespace {

json::Any any(std::string_view text) { return json::Any::from_text(text).value(); }

TEST(Rows, PipeRepliesReadLeniently) {
  struct Case {
    const char* name;
    const char* reply;
    std::vector<ViewerRow> viewers;
  };
  const Case cases[] = {
      {"three elements, two malformed",
       R"({"viewers":[{"id":3,"describe":"Ann on Firefox"},{"id":-1},"bob"]})",
       {{3, "Ann on Firefox"}, {0, ""}, {0, ""}}},
      {"key missing", R"({"other":[]})", {}},
      {"key holding an object", R"({"viewers":{"id":1}})", {}},
      {"not an object", R"([{"id":1}])", {}},
      {"same id twice stays twice",
       R"({"viewers":[{"id":7,"describe":"a"},{"id":7,"describe":"a"}]})",
       {{7, "a"}, {7, "a"}}},
      {"id a fraction or a text",
       R"({"viewers":[{"id":2.5,"describe":4},{"id":"9","describe":"x"}]})",
       {{0, ""}, {0, "x"}}},
      {"id past 63 bits", R"({"viewers":[{"id":18446744073709551615}]})", {{18446744073709551615ull, ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(viewer_rows(any(c.reply)), c.viewers) << c.name;

  EXPECT_EQ(pending_rows(any(R"({"pending":[{"id":4,"who":"Ann"},{"who":5}]})")),
            (std::vector<PendingRow>{{4, "Ann"}, {0, ""}}));

  const auto chat = chat_lines(any(R"({"messages":[{"at":1.5,"from":12,"mine":"yes","text":"hi"},)"
                                   R"({"at":1700000000,"from":"Ann","mine":true,"text":"yo"}]})"));
  EXPECT_EQ(chat, (std::vector<ChatLine>{{0, "", false, "hi"}, {1700000000, "Ann", true, "yo"}}));
}

TEST(Rows, QuestionKindsAndChoices) {
  const auto rows = question_rows(any(R"({"asks":[)"
                                      R"({"id":1,"kind":"consent","text":"May I?","choices":["Yes",null,3]},)"
                                      R"({"id":2,"kind":"help","text":"Stuck"},)"
                                      R"({"id":3,"kind":"Help","choices":"Yes"},)"
                                      R"({"id":4,"kind":"confirm"}]})"));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (QuestionRow{1, false, true, "May I?", {"Yes", "", ""}}));
  EXPECT_EQ(rows[1], (QuestionRow{2, true, false, "Stuck", {}}));
  EXPECT_EQ(rows[2], (QuestionRow{3, false, false, "", {}}));
  EXPECT_EQ(rows[3], (QuestionRow{4, false, false, "", {}}));

  EXPECT_EQ(agent_flags(any(R"({"status":{"paused":true,"stopped":1},"asks":[],"privacy":true})")),
            (AgentFlags{true, false, true, true}));
  EXPECT_FALSE(agent_flags(any(R"({"status":{},"asks":[],"privacy":false,"privacy_screen":false})")).privacy_screen);
  EXPECT_EQ(agent_flags(any(R"("down")")), AgentFlags{});
}

TEST(Rows, ClientsPassesGrantsAndHistory) {
  auto client = [](const char* id, bool installed, bool requested) {
    oauth::Client c;
    c.id = id;
    c.name = std::string("name of ") + id;
    c.installed = installed;
    c.install_requested = requested;
    return c;
  };
  const std::vector<oauth::Client> clients{client("a", true, true), client("b", false, true), client("c", true, false),
                                           client("d", false, false)};
  EXPECT_EQ(clients_requesting(clients), (std::vector<ClientPair>{{"b", "name of b"}}));
  EXPECT_EQ(clients_installed(clients), (std::vector<ClientPair>{{"a", "name of a"}, {"c", "name of c"}}));

  const uint64_t now = 1'800'000'000;
  const uint64_t day = 86'400;
  std::vector<PassSummary> passes(3);
  passes[0].id = "aaaa1111";
  passes[0].expires = now + 60;
  passes[0].passkey = true;
  passes[1].id = "bbbb2222";
  passes[1].device = "Ann's phone";
  passes[1].expires = now;  // expired between the two clock readings
  passes[2].id = "cccc3333";
  passes[2].device = "Laptop";
  passes[2].expires = now + 1;
  const auto devices = device_rows(passes, now);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].device, "A browser");
  EXPECT_TRUE(devices[0].passkey);
  EXPECT_EQ(devices[0].scope, scope_describe(passes[0].scope));
  EXPECT_EQ(devices[1].id, "cccc3333");
  EXPECT_EQ(devices[1].device, "Laptop");

  auto grant = [&](const char* id, uint64_t created_days_ago, uint64_t used_days_ago, bool revoked = false) {
    oauth::Grant g;
    g.id = id;
    g.client_name = "Agent";
    g.domain = "agent.example";
    g.scopes = {"computer:see"};
    g.created = now - created_days_ago * day;
    g.last_used = now - used_days_ago * day;
    g.revoked = revoked;
    return g;
  };
  const std::vector<oauth::Grant> grants{grant("g179", 179, 1), grant("g180", 180, 0), grant("g40-31", 40, 31),
                                         grant("g40-29", 40, 29), grant("revoked", 1, 0, true)};
  const auto agents = agent_rows(grants, now);
  ASSERT_EQ(agents.size(), 2u);
  EXPECT_EQ(agents[0].id, "g179");
  EXPECT_EQ(agents[0].scope, "see this computer");
  EXPECT_EQ(agents[0].last_used, now - day);
  EXPECT_EQ(agents[1].id, "g40-29");

  std::vector<ConnectionEntry> log(3);
  log[0].device = "A";
  log[1].device = "B";
  log[2].device = "C";
  const auto history = history_newest_first(log);
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].device + history[1].device + history[2].device, "CBA");
}

TEST(Rows, PushDeviceLabels) {
  struct Case {
    bool owner, chat, asks, activity;
    const char* label;
  };
  const Case cases[] = {
      {false, true, true, true, "Messages \xC2\xB7 guest"},      {true, false, false, false, "Nothing"},
      {true, true, true, true, "Messages, questions, activity"}, {true, false, true, true, "Questions, activity"},
      {false, false, true, false, "Nothing \xC2\xB7 guest"},     {false, false, true, true, "Nothing \xC2\xB7 guest"},
  };
  for (const auto& c : cases) {
    push::Subscription s;
    s.owner = c.owner;
    s.kinds.chat = c.chat;
    s.kinds.asks = c.asks;
    s.kinds.activity = c.activity;
    EXPECT_EQ(push_device_label(s), c.label);
  }
}

}  // namespace
}  // namespace quelt::app
