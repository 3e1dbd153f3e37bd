#include "chats/run.h"

#include <gtest/gtest.h>

#include <fstream>

#include "chats/chats_testing.h"
#include "chats/claude_cli.h"
#include "chats/claude_protocol.h"
#include "chats/pump.h"

namespace quelt::chats {
namespace {

using testing::chats_clear;
using testing::Collector;
using testing::FakeClaude;
using testing::TestRuntime;

// The registry's view of one chat, under its lock.
template <class F>
auto with_chat(ChatRegistry& reg, uint64_t id, F f) {
  std::lock_guard lock(reg.mu);
  return f(reg.chats.at(id));
}

bool has_chat(ChatRegistry& reg, uint64_t id) {
  std::lock_guard lock(reg.mu);
  return reg.chats.contains(id);
}

std::vector<std::string> events_of(ChatRegistry& reg, uint64_t id) {
  return with_chat(reg, id, [](Chat& c) {
    std::vector<std::string> out;
    for (auto e : c.history) {
      e.erase("n");
      out.push_back(e.dump());
    }
    return out;
  });
}

bool ended(ChatRegistry& reg, uint64_t id) {
  return with_chat(reg, id, [](Chat& c) { return !c.run; });
}

// A chat that never ran, for filling the registry.
void put_chat(ChatRegistry& reg, uint64_t id, uint64_t updated, bool running) {
  Chat c;
  c.id = id;
  c.mode = "default";
  c.cwd = "/tmp";
  c.updated = updated;
  if (running) {
    auto [tx, rx] = UnboundedChannel<std::string>::make();
    c.run = std::make_shared<ChatRun>(std::move(tx), nullptr, 1000 + id);
  }
  std::lock_guard lock(reg.mu);
  reg.chats.emplace(id, std::move(c));
}

TEST(ChatTitle, FirstLineAndEightyCharacters) {
  struct Case {
    std::string prompt, title;
  } cases[] = {
      {std::string(80, 'a'), std::string(80, 'a')},
      {std::string(100, 'a'), std::string(80, 'a') + "\u2026"},
      {"first\r\nsecond", "first\u2026"},
      {"one line", "one line"},
  };
  for (const auto& c : cases) EXPECT_EQ(chat_title(c.prompt), c.title) << c.prompt;
  std::string wide;
  for (int i = 0; i < 81; ++i) wide += "\u00FC";
  EXPECT_EQ(chat_title(wide), wide.substr(0, 160) + "\u2026");
}

TEST(ChatModes, AcceptedExactlyAndModelsNormalized) {
  for (const char* m : {"auto", "plan", "default", "acceptEdits", "bypassPermissions"})
    EXPECT_EQ(chat_mode_accept(m), m);
  for (const char* m : {"Plan", "acceptedits", "", "bypass"}) EXPECT_EQ(chat_mode_accept(std::string(m)), "default");
  EXPECT_EQ(chat_mode_accept(std::nullopt), "default");
  EXPECT_EQ(chat_model_normalize("default"), std::nullopt);
  EXPECT_EQ(chat_model_normalize("Default"), "Default");
  EXPECT_EQ(chat_model_normalize(""), "");
}

TEST(ChatFolder, ProfileRelativeOrAbsolute) {
  quelt::testing::ScopedEnv home("HOME", "/home/me");
  quelt::testing::ScopedEnv profile("USERPROFILE", std::nullopt);
  struct Case {
    const char* text;
    const char* folder;
  } cases[] = {
      {"", "/home/me"},          {"  ~  ", "/home/me"},       {"~/", "/home/me/"},
      {"~/src", "/home/me/src"}, {"src/a", "/home/me/src/a"}, {"/srv/site", "/srv/site"},
      {"~x", "/home/me/~x"},     {" /tmp ", "/tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(chat_folder(c.text), std::filesystem::path(c.folder)) << c.text;
}

TEST(ChatTailKeep, LastBytesFromACharacterBoundary) {
  std::string tail = std::string(3000, 'x');
  for (int i = 0; i < 1000; ++i) tail += "\u20AC";  // 5000 bytes
  chat_tail_keep(tail);
  EXPECT_EQ(tail.size(), 1998u);  // 2000 would start inside a character
  EXPECT_EQ(tail.substr(0, 3), "\u20AC");
}

TEST(ChatStart, FirstMessageReachesANewChild) {
  FakeClaude fake;
  fake.script({{"turns", {{{{"echo", true}}, {{"result", true}}}}}});
  std::filesystem::create_directories(fake.dir() / "project");
  TestRuntime rt;
  ChatRegistry reg;
  auto rx = reg.subscribe();
  auto id = chat_start(reg, rt.ex(), " ~/project ", "opus", "plan", "  hello there \n");
  ASSERT_TRUE(id) << id.message();
  EXPECT_EQ(*id, 1u);
  ASSERT_TRUE(FakeClaude::eventually([&] { return with_chat(reg, 1, [](Chat& c) { return !c.busy; }); }));
  EXPECT_EQ(events_of(reg, 1),
            (std::vector<std::string>{
                R"({"kind":"user","text":"hello there"})",
                R"({"kind":"init","model":"fake-model","cwd":"~/project","mode":"plan","quelt":"on"})",
                R"({"kind":"text","text":"You said: hello there"})",
                R"({"kind":"result","ok":true,"error":null,"ms":5})",
            }));
  with_chat(reg, 1, [](Chat& c) {
    EXPECT_EQ(c.title, "hello there");
    EXPECT_EQ(c.model, "opus");
    EXPECT_EQ(c.session, "fake-session");
  });
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto args = calls[0]["args"].get<std::vector<std::string>>();
  const auto self = chat_self_path();
  ASSERT_TRUE(self);
  auto expected =
      std::vector<std::string>{"--output-format", "stream-json", "--verbose", "--input-format", "stream-json"};
  for (auto& a : chat_claude_args("opus", "plan", std::nullopt, self)) expected.push_back(a);
  EXPECT_EQ(args, expected);
  EXPECT_EQ(calls[0]["cwd"], (fake.dir() / "project").string());
  ASSERT_TRUE(FakeClaude::eventually([&] { return fake.inputs_of(calls[0]["pid"]).size() >= 3; }));
  const auto in = fake.inputs_of(calls[0]["pid"]);
  EXPECT_EQ(in[0], chat_claude_initialize_request("quelt-init-1"));
  EXPECT_EQ(in[1], chat_claude_user_message("hello there"));
  EXPECT_TRUE(Json::parse(in[2])["request_id"].get<std::string>().starts_with("quelt-usage-"));

  // A second chat takes the next id, a failed start after the prompt check uses one up.
  auto second = chat_start(reg, rt.ex(), "~", std::nullopt, std::nullopt, "hi");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 2u);
  {
    FakeClaude gone;
    ::setenv("QUELT_CLAUDE_PATH", "/nonexistent", 1);
    auto failed = chat_start(reg, rt.ex(), "~", std::nullopt, std::nullopt, "hi");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.message(), "Claude Code isn't installed on this computer.");
  }
  EXPECT_FALSE(has_chat(reg, 3));
  auto fourth = chat_start(reg, rt.ex(), "", std::nullopt, std::nullopt, "hi");
  ASSERT_TRUE(fourth);
  EXPECT_EQ(*fourth, 4u);

  // Closing a chat ends its child's whole group.
  const int pgid = fake.calls()[0]["pgid"];
  EXPECT_TRUE(FakeClaude::group_alive(pgid));
  {
    std::optional<Chat> closed;
    {
      std::lock_guard lock(reg.mu);
      closed = std::move(reg.chats.extract(1).mapped());
    }
  }
  EXPECT_TRUE(FakeClaude::eventually([&] { return !FakeClaude::group_alive(pgid); }));
  testing::chats_clear(reg, fake);
}

TEST(ChatStart, ChecksInOrder) {
  FakeClaude fake;
  std::ofstream(fake.dir() / "file") << "x";
  TestRuntime rt;
  ChatRegistry reg;
  struct Case {
    const char* folder;
    const char* prompt;
    std::string error;
  } cases[] = {
      {"~/file", "", "There's no folder ~/file on this computer."},
      {"missing", "hi", "There's no folder ~/missing on this computer."},
      {"/nonexistent/x", "hi", "There's no folder /nonexistent/x on this computer."},
      {"~", " \n \n ", "Say what you'd like it to do."},
  };
  for (const auto& c : cases) {
    auto r = chat_start(reg, rt.ex(), c.folder, std::nullopt, std::nullopt, c.prompt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.message(), c.error);
  }
  EXPECT_EQ(reg.next_id.load(), 1u);  // none got as far as taking an id

  // 30 chats of which none has ended: refused, and the id is used up.
  for (uint64_t id = 101; id <= 130; ++id) put_chat(reg, id, 1000 + id, true);
  auto full = chat_start(reg, rt.ex(), "~", std::nullopt, std::nullopt, "hi");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.message(), "There are too many chats open. Close one first.");
  EXPECT_EQ(reg.chats.size(), 30u);
  // Two ended: the one idle longest makes room.
  {
    std::lock_guard lock(reg.mu);
    reg.chats.at(110).run.reset();
    reg.chats.at(105).run.reset();
  }
  {
    std::lock_guard lock(reg.mu);
    reg.chats.at(110).updated = 50;
  }
  auto fits = chat_start(reg, rt.ex(), "~", "default", "Plan", "hi");
  ASSERT_FALSE(fits);  // six children run already
  EXPECT_EQ(fits.message(), "6 agents are already running here. Close a chat first.");
  EXPECT_EQ(reg.chats.size(), 29u);  // the displaced chat stays gone, the new one was removed again
  EXPECT_FALSE(reg.chats.contains(110));
  EXPECT_TRUE(reg.chats.contains(105));
  EXPECT_EQ(reg.next_id.load(), 3u);
  chats_clear(reg, fake);
}

TEST(ChatStart, SixChildrenAtOnce) {
  FakeClaude fake;
  TestRuntime rt;
  ChatRegistry reg;
  for (uint64_t id = 1; id <= 5; ++id) put_chat(reg, id, 1, true);
  put_chat(reg, 6, 1, false);
  put_chat(reg, 7, 1, false);
  ASSERT_TRUE(chat_spawn_claude(reg, rt.ex(), 6, "go"));
  auto seventh = chat_spawn_claude(reg, rt.ex(), 7, "go");
  ASSERT_FALSE(seventh);
  EXPECT_EQ(seventh.message(), "6 agents are already running here. Close a chat first.");
  EXPECT_TRUE(chat_spawn_claude(reg, rt.ex(), 6, "again"));  // a running one still takes messages
  EXPECT_TRUE(chat_spawn_claude(reg, rt.ex(), 7, "   "));    // nothing to send: nothing starts
  // A run whose input task has ended takes no more messages, and nothing changes.
  auto stopped = chat_spawn_claude(reg, rt.ex(), 1, "x");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.message(), "The agent stopped.");
  EXPECT_TRUE(with_chat(reg, 1, [](Chat& c) { return c.history.empty() && !c.busy; }));
  auto gone = chat_spawn_claude(reg, rt.ex(), 99, "x");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.message(), "That chat is gone.");
  testing::chats_clear(reg, fake);
}

struct ExitCase {
  nlohmann::json turn;
  std::optional<std::string> error;  // the recorded error event's text
};

TEST(ChatChildExited, StopTexts) {
  const std::string big(5000, 'e');
  ExitCase cases[] = {
      {{{{"result", true}}, {{"exit", 1}}}, "Claude Code stopped (exit code 1)."},
      {{{{"result", true}}, {{"exit", 0}}}, std::nullopt},
      {{{{"err", "  it broke\n"}}, {{"exit", 0}}}, "Claude Code stopped: it broke"},
      {{{{"err", big + "last words"}}, {{"exit", 2}}}, "Claude Code stopped: " + big.substr(0, 1990) + "last words"},
      {{{{"raw", "7b22ff"}}, {{"sleep", 300}}, {{"result", true}}, {{"exit", 0}}},
       "Claude Code stopped (exit code 0)."},
  };
  for (const auto& c : cases) {
    FakeClaude fake;
    fake.script({{"turns", {c.turn}}});
    TestRuntime rt;
    ChatRegistry reg;
    auto id = chat_start(reg, rt.ex(), "~", std::nullopt, std::nullopt, "go");
    ASSERT_TRUE(id);
    ASSERT_TRUE(FakeClaude::eventually([&] { return ended(reg, *id); })) << c.turn;
    const auto events = events_of(reg, *id);
    const std::string& last = events.back();
    if (c.error) {
      EXPECT_EQ(last, Json({{"kind", "error"}, {"text", *c.error}}).dump()) << c.turn;
    } else {
      EXPECT_EQ(Json::parse(last)["kind"], "result") << c.turn;
    }
    with_chat(reg, *id, [](Chat& chat) {
      EXPECT_FALSE(chat.busy);
      EXPECT_EQ(chat_state_word(chat), "ended");
    });
    EXPECT_FALSE(FakeClaude::group_alive(fake.calls()[0]["pgid"]));
    chats_clear(reg, fake);
  }
}

TEST(ChatChildExited, StandardErrorSplitAcrossReadsStaysWhole) {
  FakeClaude fake;
  // 4095 bytes, then a character whose bytes straddle the first 4096-byte read.
  std::string err(4095, 'a');
  err += "\u20AC tail";
  fake.script({{"turns", {{{{"err", err}}, {{"sleep", 200}}, {{"exit", 3}}}}}});
  TestRuntime rt;
  ChatRegistry reg;
  auto id = chat_start(reg, rt.ex(), "~", std::nullopt, std::nullopt, "go");
  ASSERT_TRUE(id);
  ASSERT_TRUE(FakeClaude::eventually([&] { return ended(reg, *id); }));
  const std::string text = Json::parse(events_of(reg, *id).back())["text"];
  EXPECT_TRUE(text.ends_with("aaa\u20AC tail")) << text.substr(text.size() - 20);
  EXPECT_EQ(text.find("\uFFFD"), std::string::npos);
  chats_clear(reg, fake);
}

TEST(ChatSpawn, AnEndedChatResumesUnderTheNextRun) {
  FakeClaude fake;
  fake.script({{"turns", {{{{"result", true}}, {{"exit", 0}}}, {{{"echo", true}}, {{"result", true}}}}}});
  TestRuntime rt;
  ChatRegistry reg;
  auto id = chat_start(reg, rt.ex(), "~", std::nullopt, std::nullopt, "first");
  ASSERT_TRUE(id);
  ASSERT_TRUE(FakeClaude::eventually([&] { return ended(reg, *id); }));
  // A late line of the first run changes nothing.
  chat_notify(reg, *id, 1, R"({"type":"assistant","message":{"content":[{"type":"text","text":"late"}]}})");
  const size_t before = events_of(reg, *id).size();
  EXPECT_EQ(before, 3u);
  ASSERT_TRUE(chat_spawn_claude(reg, rt.ex(), *id, "second"));
  ASSERT_TRUE(FakeClaude::eventually([&] { return with_chat(reg, *id, [](Chat& c) { return !c.busy; }); }));
  EXPECT_EQ(with_chat(reg, *id, [](Chat& c) { return c.run ? c.run->number : 0; }), 2u);
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  const auto args = calls[1]["args"].get<std::vector<std::string>>();
  const auto resume = std::find(args.begin(), args.end(), "--resume");
  ASSERT_NE(resume, args.end());
  EXPECT_EQ(*(resume + 1), "fake-session");
  const auto in = fake.inputs_of(calls[1]["pid"]);
  ASSERT_GE(in.size(), 2u);
  EXPECT_EQ(in[0], chat_claude_initialize_request("quelt-init-2"));
  const auto events = events_of(reg, *id);
  EXPECT_EQ(events[before], R"({"kind":"user","text":"second"})");
  EXPECT_EQ(events[before + 1], R"({"kind":"text","text":"You said: second"})");  // a resumed init records nothing
  testing::chats_clear(reg, fake);
}

}  // namespace
}  // namespace quelt::chats
