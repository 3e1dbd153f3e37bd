#include "chats/registry.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "chats/chats_testing.h"
#include "chats/claude_cli.h"
#include "chats/claude_protocol.h"
#include "chats/providers.h"
#include "chats/pump.h"

namespace quelt::chats {
namespace {

using testing::Collector;
using testing::TestRuntime;

// A chat with a stand-in run: lines queued for its child are read here.
struct StandInChat {
  StandInChat(ChatRegistry& reg, uint64_t id, uint64_t run_number = 1) : reg(reg), id(id) {
    auto [tx, rx] = UnboundedChannel<std::string>::make();
    input.emplace(std::move(rx));
    Chat chat;
    chat.id = id;
    chat.title = "Chat " + std::to_string(id);
    chat.cwd = "/tmp";
    chat.mode = "default";
    chat.updated = unix_time_ms();
    chat.run = std::make_shared<ChatRun>(std::move(tx), nullptr, run_number);
    std::lock_guard lock(reg.mu);
    reg.chats.emplace(id, std::move(chat));
  }
  template <class F>
  auto with(F f) {
    std::lock_guard lock(reg.mu);
    return f(reg.chats.at(id));
  }
  // The lines queued so far.
  std::vector<std::string> lines(TestRuntime& rt) {
    std::vector<std::string> out;
    for (;;) {
      bool more = false;
      // A closed run gives none; an open one gives what is queued.
      auto got = quelt::testing::run_awaitable(rt.io(), input->receive(), std::chrono::milliseconds(100));
      if (got && *got) {
        out.push_back(**got);
        more = true;
      }
      if (!more) break;
    }
    return out;
  }
  ChatRegistry& reg;
  uint64_t id;
  std::optional<UnboundedChannel<std::string>::Receiver> input;
};

std::vector<std::string> kinds(const Chat& chat) {
  std::vector<std::string> out;
  for (const auto& e : chat.history) out.push_back(e["kind"]);
  return out;
}

TEST(ChatRecord, KeepsTheNewest1500AndCountsOn) {
  ChatRegistry reg;
  Chat chat;
  chat.id = 4;
  auto rx = reg.subscribe();
  for (int i = 0; i < 1600; ++i) chat_record(reg, chat, Json{{"kind", "note"}, {"n", "replaced"}, {"i", i}});
  ASSERT_EQ(chat.history.size(), 1500u);
  EXPECT_EQ(chat.history.front()["n"], 101);
  EXPECT_EQ(chat.history.back()["n"], 1600);
  EXPECT_EQ(chat.history.front().dump(), R"({"kind":"note","n":101,"i":100})");
  EXPECT_EQ(chat.next_seq, 1601u);
  const auto first = rx.try_recv();
  ASSERT_TRUE(first.value);
  EXPECT_EQ(json::to_json(*first.value), R"({"op":"event","id":4,"event":{"kind":"note","n":1,"i":0}})");
}

TEST(ChatList, NewestFirstAndStableForEqualTimes) {
  ChatRegistry reg;
  for (uint64_t id : {1, 2, 3, 4}) {
    Chat c;
    c.id = id;
    c.mode = "plan";
    c.updated = id == 3 ? 900 : 500;
    reg.chats.emplace(id, std::move(c));
  }
  const auto list = std::get<messages::server_chat::List>(chat_list(reg));
  std::vector<uint64_t> ids;
  for (const auto& e : list.chats) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<uint64_t>{3, 1, 2, 4}));
  EXPECT_EQ(list.chats[0].state, "ended");
  EXPECT_EQ(list.chats[0].provider, "claude");
}

TEST(ChatStateWord, FirstThatApplies) {
  TestRuntime rt;
  ChatRegistry reg;
  StandInChat s(reg, 1);
  EXPECT_EQ(s.with([](Chat& c) { return chat_state_word(c); }), "idle");
  s.with([](Chat& c) { c.busy = true; });
  EXPECT_EQ(s.with([](Chat& c) { return chat_state_word(c); }), "working");
  s.with([](Chat& c) { c.pending_questions["q"] = Json::object(); });
  EXPECT_EQ(s.with([](Chat& c) { return chat_state_word(c); }), "asking");
  s.with([](Chat& c) {
    c.pending_questions.clear();
    c.run.reset();
  });
  EXPECT_EQ(s.with([](Chat& c) { return chat_state_word(c); }), "working");
  s.with([](Chat& c) { c.busy = false; });
  EXPECT_EQ(s.with([](Chat& c) { return chat_state_word(c); }), "ended");
}

TEST(ChatSubscribe, ListFirstThenBroadcastsAndResyncWhenBehind) {
  // Declared before the runtime: the forwarding tasks use them until it stops.
  Collector early, slow;
  std::mutex hold;
  std::unique_lock held(hold);
  std::atomic<int> sends{0};
  ChatRegistry reg;
  TestRuntime rt(1);
  chat_subscribe(reg, rt.ex(), early.outbox());
  ASSERT_FALSE(early.values().empty());
  EXPECT_EQ(early.values()[0], R"({"op":"list","chats":[]})");
  chat_broadcast(reg, messages::server_chat::Limits{});
  ASSERT_TRUE(testing::FakeClaude::eventually([&] { return early.values().size() == 2; }));
  EXPECT_EQ(early.values()[1], R"({"op":"limits","limits":[]})");

  // A subscriber whose forwarding is stuck while 3000 values are sent.
  auto inner = slow.outbox();
  chat_subscribe(reg, rt.ex(),
                 {[&, inner](messages::ServerChat v) {
                    if (sends++ == 1) std::lock_guard wait(hold);
                    return inner.send(std::move(v));
                  },
                  inner.closed});
  chat_broadcast(reg, messages::server_chat::Limits{});
  ASSERT_TRUE(testing::FakeClaude::eventually([&] { return sends.load() == 2; }));
  for (int i = 0; i < 3000; ++i) chat_broadcast(reg, messages::server_chat::Started{static_cast<uint64_t>(i), 1});
  held.unlock();
  ASSERT_TRUE(testing::FakeClaude::eventually([&] {
    auto v = slow.values();
    return !v.empty() && v.back() == R"({"op":"started","id":2999,"req":1})";
  }));
  const auto got = slow.values();
  EXPECT_EQ(got[0], R"({"op":"list","chats":[]})");
  EXPECT_EQ(got[1], R"({"op":"limits","limits":[]})");
  EXPECT_EQ(std::count(got.begin(), got.end(), R"({"op":"resync"})"), 1);
  // After the resync: the oldest value still held and every later one.
  const auto resync = std::find(got.begin(), got.end(), R"({"op":"resync"})");
  EXPECT_EQ(got.end() - resync - 1, 2048);
  EXPECT_EQ(*(resync + 1), R"({"op":"started","id":952,"req":1})");
  slow.close();
  early.close();
}

TEST(ChatNotify, QuestionsCancelsAndNotifications) {
  TestRuntime rt;
  ChatRegistry reg;
  std::vector<std::string> pushes;
  std::mutex mu;
  reg.set_push([&](const std::string& title, const std::string& body, const std::string& tag) {
    std::lock_guard lock(mu);
    pushes.push_back(title + "|" + body + "|" + tag);
  });
  StandInChat s(reg, 7);
  auto rx = reg.subscribe();
  const std::string ask =
      R"({"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"ls"}}})";
  chat_notify(reg, 7, 1, ask);
  EXPECT_EQ(s.with([](Chat& c) { return chat_state_word(c); }), "asking");
  EXPECT_EQ(pushes, (std::vector<std::string>{"Claude is asking|Chat 7|chat-ask-7"}));
  const std::string cancel = R"({"type":"control_cancel_request","request_id":"r1"})";
  chat_notify(reg, 7, 1, cancel);
  chat_notify(reg, 7, 1, cancel);
  EXPECT_EQ(s.with([](Chat& c) { return kinds(c); }), (std::vector<std::string>{"ask", "answered"}));
  EXPECT_EQ(s.with([](Chat& c) { return c.history.back().dump(); }),
            R"({"kind":"answered","request":"r1","cancelled":true,"n":2})");

  // Lines of another run, and lines that give nothing, change nothing.
  chat_notify(reg, 7, 2, ask);
  chat_notify(reg, 7, 1, R"({"type":"control_response","response":{"subtype":"success","request_id":"quelt-init-1"}})");
  EXPECT_EQ(s.with([](Chat& c) { return c.history.size(); }), 2u);

  // Turns of 29 and 31 seconds.
  const std::string result = R"({"type":"result","subtype":"success","is_error":false,"duration_ms":3})";
  const std::string failed = R"({"type":"result","subtype":"error_during_execution","is_error":true})";
  s.with([](Chat& c) {
    c.busy = true;
    c.turn_started = Monotonic::now() - std::chrono::seconds(29);
  });
  chat_notify(reg, 7, 1, result);
  EXPECT_EQ(pushes.size(), 1u);
  s.with([](Chat& c) { c.turn_started = Monotonic::now() - std::chrono::seconds(31); });
  chat_notify(reg, 7, 1, result);
  s.with([](Chat& c) { c.turn_started = Monotonic::now() - std::chrono::seconds(30); });
  chat_notify(reg, 7, 1, failed);
  EXPECT_EQ(pushes,
            (std::vector<std::string>{"Claude is asking|Chat 7|chat-ask-7", "Claude finished|Chat 7|chat-done-7",
                                      "Claude stopped|Chat 7|chat-done-7"}));
  EXPECT_FALSE(s.with([](Chat& c) { return c.busy; }));
  const auto lines = s.lines(rt);
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& l : lines) {
    const Json j = Json::parse(l);
    EXPECT_EQ(j["request"]["subtype"], "get_usage");
    EXPECT_TRUE(j["request_id"].get<std::string>().starts_with("quelt-usage-"));
  }
  EXPECT_NE(lines[0], lines[1]);  // ids stay apart within one millisecond
}

TEST(ChatNotify, InitFirstAndResumedAndUnsupported) {
  TestRuntime rt;
  ChatRegistry reg;
  StandInChat s(reg, 1);
  chat_notify(reg, 1, 1, R"({"type":"system","subtype":"init","session_id":"s1","model":"m1","mcp_servers":[]})");
  EXPECT_EQ(s.with([](Chat& c) { return c.history.back().dump(); }),
            R"({"kind":"init","model":"m1","cwd":"/tmp","mode":"default","quelt":"off","n":1})");
  EXPECT_EQ(s.with([](Chat& c) { return c.model; }), "m1");
  EXPECT_EQ(s.with([](Chat& c) { return c.session; }), "s1");
  chat_notify(
      reg, 1, 1,
      R"({"type":"system","subtype":"init","session_id":"s1","model":"m2","mcp_servers":[{"name":"quelt","status":"pending"}]})");
  EXPECT_EQ(s.with([](Chat& c) { return c.history.size(); }), 1u);
  EXPECT_EQ(s.with([](Chat& c) { return c.model; }), "m1");
  chat_notify(
      reg, 1, 1,
      R"({"type":"system","subtype":"init","session_id":"s1","mcp_servers":[{"name":"quelt","status":"failed"}]})");
  EXPECT_EQ(s.with([](Chat& c) { return c.history.back()["text"].get<std::string>(); }),
            "Quelt\u2019s tools didn\u2019t start, so Claude can\u2019t see or use this computer\u2019s screen in this "
            "chat.");
  chat_notify(reg, 1, 1, R"({"type":"control_request","request_id":"h1","request":{"subtype":"hook_callback"}})");
  const auto lines = s.lines(rt);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], chat_claude_unsupported_response("h1"));
}

TEST(ChatNotify, RefusedSwitchesAreUndone) {
  TestRuntime rt;
  ChatRegistry reg;
  StandInChat s(reg, 1);
  s.with([](Chat& c) {
    c.mode = "plan";
    c.model = std::nullopt;
    c.pending_controls["quelt-set-1-1"] = PendingControl{"default", std::nullopt};
    c.pending_controls["quelt-set-1-1-model"] =
        PendingControl{std::nullopt, std::optional<std::optional<std::string>>(std::in_place)};
  });
  chat_notify(
      reg, 1, 1,
      R"({"type":"control_response","response":{"subtype":"error","request_id":"quelt-set-1-1","error":"no way"}})");
  chat_notify(reg, 1, 1,
              R"({"type":"control_response","response":{"subtype":"error","request_id":"quelt-set-1-1-model"}})");
  chat_notify(reg, 1, 1, R"({"type":"control_response","response":{"subtype":"error","request_id":"quelt-set-9"}})");
  std::vector<std::string> events;
  s.with([&](Chat& c) {
    for (auto e : c.history) {
      e.erase("n");
      events.push_back(e.dump());
    }
  });
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"({"kind":"config","mode":"default"})",
                        R"({"kind":"error","text":"Couldn’t change it: no way"})",
                        R"({"kind":"config","model":"default"})",
                        R"({"kind":"error","text":"Couldn’t change it: Claude Code said no."})",
                        R"({"kind":"error","text":"Couldn’t change it: Claude Code said no."})",
                    }));
  EXPECT_EQ(s.with([](Chat& c) { return c.mode; }), "default");
  EXPECT_TRUE(s.with([](Chat& c) { return c.pending_controls.empty(); }));
}

TEST(ChatNotify, UsageWhileTheCacheIsHeld) {
  TestRuntime rt;
  ChatRegistry reg;
  StandInChat s(reg, 1);
  auto old = chat_provider_fresh();
  old.limits = {{"5-hour", 1, std::nullopt}};
  reg.providers->cached = ProviderCache::Entry{{old}, Monotonic::now()};
  auto rx = reg.subscribe();
  const std::string usage =
      R"({"type":"control_response","response":{"subtype":"success","request_id":"quelt-usage-3","response":{"rate_limits":{"five_hour":{"utilization":55}}}}})";
  {
    auto held = reg.providers->lock.try_lock();
    ASSERT_TRUE(held);
    chat_notify(reg, 1, 1, usage);
  }
  EXPECT_EQ(reg.providers->cached->list[0].limits, old.limits);
  auto got = rx.try_recv();
  ASSERT_TRUE(got.value);
  EXPECT_EQ(json::to_json(*got.value), R"({"op":"limits","limits":[{"name":"5-hour","used":55.0,"resets":null}]})");
  chat_notify(reg, 1, 1, usage);
  EXPECT_EQ(reg.providers->cached->list[0].limits, (std::vector<messages::ChatLimit>{{"5-hour", 55, std::nullopt}}));
}

}  // namespace
}  // namespace quelt::chats
