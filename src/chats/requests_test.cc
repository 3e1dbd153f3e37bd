#include "chats/requests.h"

#include <gtest/gtest.h>

#include "chats/chats_testing.h"
#include "chats/claude_protocol.h"
#include "chats/providers.h"
#include "json/nlohmann.h"

namespace quelt::chats {
namespace {

using testing::chats_clear;
using testing::Collector;
using testing::FakeClaude;
using testing::TestRuntime;

Result<void> run(TestRuntime& rt, ChatRegistry& reg, const std::string& request, Collector& out) {
  auto parsed = json::from_json<messages::ClientChat>(request);
  EXPECT_TRUE(parsed) << request;
  if (!parsed) return make_error("unparsed");
  auto r =
      quelt::testing::run_awaitable(rt.io(), chat_session_run(reg, *parsed, out.outbox()), std::chrono::seconds(40));
  EXPECT_TRUE(r);
  return r ? *r : make_error("not finished");
}

// A chat whose run is a stand-in: the lines meant for its child are kept.
struct StandIn {
  StandIn(ChatRegistry& reg, uint64_t id, bool running) {
    Chat c;
    c.id = id;
    c.mode = "default";
    c.cwd = "/tmp";
    c.title = "t";
    if (running) {
      auto [tx, rx] = UnboundedChannel<std::string>::make();
      input.emplace(std::move(rx));
      c.run = std::make_shared<ChatRun>(std::move(tx), nullptr, 1);
    }
    std::lock_guard lock(reg.mu);
    reg.chats.emplace(id, std::move(c));
  }
  std::vector<std::string> lines(TestRuntime& rt) {
    std::vector<std::string> out;
    while (input) {
      auto got = quelt::testing::run_awaitable(rt.io(), input->receive(), std::chrono::milliseconds(100));
      if (!got || !*got) break;
      out.push_back(**got);
    }
    return out;
  }
  std::optional<UnboundedChannel<std::string>::Receiver> input;
};

template <class F>
auto with_chat(ChatRegistry& reg, uint64_t id, F f) {
  std::lock_guard lock(reg.mu);
  return f(reg.chats.at(id));
}

std::vector<std::string> events(ChatRegistry& reg, uint64_t id) {
  return with_chat(reg, id, [](Chat& c) {
    std::vector<std::string> out;
    for (auto e : c.history) {
      e.erase("n");
      out.push_back(e.dump());
    }
    return out;
  });
}

TEST(ChatQuestionsToAutoAllow, OnlyInputsWithoutQuestions) {
  Chat chat;
  chat.pending_questions = {{"a", Json::parse(R"({"questions":null})")},
                            {"b", Json::parse(R"({"command":"ls"})")},
                            {"c", Json::parse(R"("text")")},
                            {"d", Json::parse(R"([{"questions":1}])")},
                            {"e", Json::object()}};
  EXPECT_EQ(chat_questions_to_auto_allow(chat), (std::vector<std::string>{"b", "c", "d", "e"}));
}

TEST(ChatRequests, ProvidersAreCachedUntilRefreshed) {
  FakeClaude fake;
  TestRuntime rt;
  ChatRegistry reg;
  Collector out;
  ASSERT_TRUE(run(rt, reg, R"({"op":"providers"})", out));
  ASSERT_TRUE(run(rt, reg, R"({"op":"providers","refresh":false})", out));
  EXPECT_EQ(fake.calls().size(), 1u);
  ASSERT_TRUE(run(rt, reg, R"({"op":"providers","refresh":true})", out));
  EXPECT_EQ(fake.calls().size(), 2u);
  const auto replies = out.of("providers");
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], replies[1]);
  EXPECT_EQ(replies[0]["providers"][0]["account"], "owner@example.org");
  EXPECT_EQ(replies[0]["providers"][0]["signedIn"], true);
  EXPECT_TRUE(out.values()[0].starts_with(
      R"({"op":"providers","providers":[{"id":"claude","name":"Claude Code","installed":true,"version":"9.9.9",)"))
      << out.values()[0];
}

TEST(ChatRequests, MissingProgramIsAnsweredAndCachedAndSlowProbesEnd) {
  TestRuntime rt;
  {
    quelt::testing::ScopedEnv none("QUELT_CLAUDE_PATH", "/nonexistent/claude");
    ChatRegistry reg;
    Collector out;
    ASSERT_TRUE(run(rt, reg, R"({"op":"providers"})", out));
    EXPECT_EQ(
        out.values().at(0),
        R"({"op":"providers","providers":[{"id":"claude","name":"Claude Code","installed":false,"version":null,"signedIn":false,"account":null,"plan":null,"error":"Claude Code isn't installed on this computer.","models":[],"limits":[]}]})");
    ASSERT_TRUE(reg.providers->cached);
    EXPECT_FALSE(reg.providers->cached->list.at(0).installed);
  }
  FakeClaude fake;
  fake.script({{"silent", true}});
  ChatRegistry reg;
  reg.probe_limit = std::chrono::milliseconds(500);
  Collector out;
  ASSERT_TRUE(run(rt, reg, R"({"op":"providers"})", out));
  EXPECT_EQ(out.of("providers").at(0)["providers"][0]["error"], "Claude Code took too long to answer.");
  EXPECT_FALSE(FakeClaude::group_alive(fake.calls().at(0)["pgid"]));
}

TEST(ChatRequests, StartSendAndTheirReplies) {
  FakeClaude fake;
  TestRuntime rt;
  ChatRegistry reg;
  Collector subscriber, out;
  chat_subscribe(reg, rt.ex(), subscriber.outbox());
  auto wrong = run(rt, reg, R"({"op":"start","provider":"Claude","text":"hi"})", out);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.message(), "Quelt doesn't know the agent \"Claude\".");
  EXPECT_TRUE(fake.calls().empty());
  ASSERT_TRUE(run(rt, reg, R"({"op":"start","provider":"claude","text":"hi","req":7})", out));
  ASSERT_TRUE(run(rt, reg, R"({"op":"start","provider":"claude","text":"again"})", out));
  EXPECT_EQ(out.values(),
            (std::vector<std::string>{R"({"op":"started","id":1,"req":7})", R"({"op":"started","id":2,"req":null})"}));
  auto failed = run(rt, reg, R"({"op":"start","provider":"claude","text":"  ","cwd":"~"})", out);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.message(), "Say what you'd like it to do.");
  auto gone = run(rt, reg, R"({"op":"send","id":9,"text":"x"})", out);
  EXPECT_EQ(gone.message(), "That chat is gone.");
  ASSERT_TRUE(FakeClaude::eventually([&] { return subscriber.of("list").size() >= 3; }));
  const auto lists = subscriber.of("list");
  EXPECT_EQ(lists[0]["chats"].size(), 0u);  // the list at subscription
  EXPECT_EQ(lists[2]["chats"].size(), 2u);
  ASSERT_TRUE(run(rt, reg, R"({"op":"list"})", out));
  EXPECT_EQ(out.of("list").size(), 1u);
  subscriber.close();
  chats_clear(reg, fake);
}

TEST(ChatRequests, AnswersReachTheChildOnce) {
  FakeClaude fake;
  fake.script(
      {{"turns",
        {{{{"out",
            {{"type", "control_request"},
             {"request_id", "ask-1"},
             {"request",
              {{"subtype", "can_use_tool"}, {"tool_name", "AskUserQuestion"}, {"input", {{"questions", {1}}}}}}}}},
          {{"waitFor", "control_response"}, {"report", true}},
          {{"result", true}}}}}});
  TestRuntime rt;
  ChatRegistry reg;
  Collector out;
  ASSERT_TRUE(run(rt, reg, R"({"op":"start","provider":"claude","text":"ask me"})", out));
  ASSERT_TRUE(FakeClaude::eventually(
      [&] { return with_chat(reg, 1, [](Chat& c) { return chat_state_word(c) == "asking"; }); }));
  ASSERT_TRUE(run(rt, reg, R"({"op":"answer","id":1,"request":"ask-1","allow":true,"answers":{"q":"yes"}})", out));
  ASSERT_TRUE(run(rt, reg, R"({"op":"answer","id":1,"request":"ask-1","allow":false})", out));
  ASSERT_TRUE(FakeClaude::eventually([&] { return with_chat(reg, 1, [](Chat& c) { return !c.busy; }); }));
  const auto ev = events(reg, 1);
  EXPECT_EQ(
      std::count(ev.begin(), ev.end(), R"({"kind":"answered","request":"ask-1","allow":true,"answers":{"q":"yes"}})"),
      1);
  // The fake reports the answer it read.
  const std::string reported =
      R"({"type":"control_response","response":{"subtype":"success","request_id":"ask-1","response":{"behavior":"allow","updatedInput":{"questions":[1],"answers":{"q":"yes"}}}}})";
  EXPECT_NE(std::find(ev.begin(), ev.end(), Json({{"kind", "text"}, {"text", Json::parse(reported).dump()}}).dump()),
            ev.end());
  auto gone = run(rt, reg, R"({"op":"answer","id":5,"request":"x","allow":true})", out);
  EXPECT_EQ(gone.message(), "That chat is gone.");
  chats_clear(reg, fake);
}

TEST(ChatRequests, ARefusedSwitchIsUndoneFromTheAgentsAnswer) {
  FakeClaude fake;
  fake.script({{"refuseSet", "not now"}});
  TestRuntime rt;
  ChatRegistry reg;
  Collector out;
  ASSERT_TRUE(run(rt, reg, R"({"op":"start","provider":"claude","text":"hi","mode":"plan"})", out));
  ASSERT_TRUE(FakeClaude::eventually([&] { return with_chat(reg, 1, [](Chat& c) { return !c.busy; }); }));
  ASSERT_TRUE(run(rt, reg, R"({"op":"configure","id":1,"mode":"acceptEdits"})", out));
  ASSERT_TRUE(FakeClaude::eventually([&] { return events(reg, 1).back().find("Couldn") != std::string::npos; }));
  const auto ev = events(reg, 1);
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev[ev.size() - 3], R"({"kind":"config","mode":"acceptEdits"})");
  EXPECT_EQ(ev[ev.size() - 2], R"({"kind":"config","mode":"plan"})");
  EXPECT_EQ(ev[ev.size() - 1], R"({"kind":"error","text":"Couldn’t change it: not now"})");
  EXPECT_EQ(with_chat(reg, 1, [](Chat& c) { return c.mode; }), "plan");
  chats_clear(reg, fake);
}

TEST(ChatRequests, ConfigureModesModelsAndAutoAllow) {
  TestRuntime rt;
  ChatRegistry reg;
  StandIn running(reg, 1, true);
  StandIn ended(reg, 2, false);
  with_chat(reg, 1, [](Chat& c) {
    c.model = "opus";
    c.pending_questions["with"] = Json::parse(R"({"questions":[]})");
    c.pending_questions["without"] = Json::parse(R"({"command":"ls"})");
  });
  Collector out;
  ASSERT_TRUE(run(rt, reg, R"({"op":"configure","id":1,"mode":"bypassPermissions","model":"default"})", out));
  EXPECT_EQ(events(reg, 1), (std::vector<std::string>{
                                R"({"kind":"config","mode":"bypassPermissions"})",
                                R"({"kind":"answered","request":"without","allow":true})",
                                R"({"kind":"config","model":"default"})",
                            }));
  with_chat(reg, 1, [](Chat& c) {
    EXPECT_EQ(c.mode, "bypassPermissions");
    EXPECT_EQ(c.model, std::nullopt);
    EXPECT_EQ(chat_state_word(c), "asking");
    ASSERT_EQ(c.pending_controls.size(), 2u);
    const auto& [mode_id, mode_undo] = *c.pending_controls.begin();
    EXPECT_TRUE(mode_id.starts_with("quelt-set-"));
    EXPECT_EQ(mode_undo.mode, "default");
    const auto model_undo = c.pending_controls.at(mode_id + "-model");
    EXPECT_EQ(model_undo.model, std::optional<std::optional<std::string>>("opus"));
  });
  const auto lines = running.lines(rt);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Json::parse(lines[0])["request"].dump(), R"({"subtype":"set_permission_mode","mode":"bypassPermissions"})");
  EXPECT_EQ(lines[1], chat_claude_permission_response("without", Json::parse(R"({"command":"ls"})"), true, std::nullopt,
                                                      std::nullopt));
  EXPECT_EQ(Json::parse(lines[2])["request"].dump(), R"({"subtype":"set_model","model":"default"})");
  EXPECT_TRUE(Json::parse(lines[2])["request_id"].get<std::string>().ends_with("-model"));

  // Wrong case, empty texts and unchanged values change nothing; on a chat
  // without a child nothing is sent and nothing awaits an answer.
  ASSERT_TRUE(run(rt, reg, R"({"op":"configure","id":2,"mode":"Plan","model":""})", out));
  ASSERT_TRUE(run(rt, reg, R"({"op":"configure","id":2,"mode":"","model":"sonnet"})", out));
  ASSERT_TRUE(run(rt, reg, R"({"op":"configure","id":2,"mode":"plan","model":"sonnet"})", out));
  EXPECT_EQ(events(reg, 2),
            (std::vector<std::string>{R"({"kind":"config","model":"sonnet"})", R"({"kind":"config","mode":"plan"})"}));
  EXPECT_TRUE(with_chat(reg, 2, [](Chat& c) { return c.pending_controls.empty(); }));
  auto gone = run(rt, reg, R"({"op":"configure","id":3,"mode":"plan"})", out);
  EXPECT_EQ(gone.message(), "That chat is gone.");
}

TEST(ChatRequests, InterruptHistoryAndClose) {
  TestRuntime rt;
  ChatRegistry reg;
  StandIn running(reg, 1, true);
  Collector subscriber, out;
  chat_subscribe(reg, rt.ex(), subscriber.outbox());
  ASSERT_TRUE(run(rt, reg, R"({"op":"interrupt","id":1})", out));
  const auto lines = running.lines(rt);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(Json::parse(lines[0])["request_id"].get<std::string>().starts_with("quelt-interrupt-"));
  with_chat(reg, 1, [&](Chat& c) { chat_record(reg, c, Json{{"kind", "note"}, {"text", "x"}}); });
  ASSERT_TRUE(run(rt, reg, R"({"op":"history","id":1})", out));
  EXPECT_EQ(out.values().back(), R"({"op":"history","id":1,"events":[{"kind":"note","text":"x","n":1}]})");
  for (const char* r : {R"({"op":"history","id":4})", R"({"op":"interrupt","id":4})"}) {
    auto gone = run(rt, reg, r, out);
    EXPECT_EQ(gone.message(), "That chat is gone.");
  }
  ASSERT_TRUE(run(rt, reg, R"({"op":"close","id":1})", out));
  ASSERT_TRUE(run(rt, reg, R"({"op":"close","id":1})", out));  // no error for a chat not there
  ASSERT_TRUE(FakeClaude::eventually([&] { return subscriber.of("list").size() == 3; }));
  EXPECT_EQ(subscriber.of("list").back()["chats"].size(), 0u);
  EXPECT_TRUE(running.lines(rt).empty());  // the run's input closed
  subscriber.close();
}

}  // namespace
}  // namespace quelt::chats
