// The agent chats as an owner uses them: our own viewer engine against a
// real `quelt-host --test` whose coding agent is the stand-in program of
// tests/fakes/claude. The owner starts a chat in "~/project", watches the
// reply stream, answers the agent's question, sees the result; a second
// owner viewer sees the same list and history and closes the chat, leaving
// no process of its group.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/runtime.h"
#include "chats/fake_claude_testing.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::viewer {
namespace {

using Json = nlohmann::ordered_json;
using chats::testing::FakeClaude;

// The events the viewer took in, kept across waits.
class Seen {
 public:
  explicit Seen(Viewer& v) : v_(v) {}
  // Waits for a `chats` message that `pred` accepts; the first one, or null.
  template <class P>
  Json wait(P pred) {
    Json found;
    wait_until([&] {
      for (auto& e : v_.shared()->events.drain_json()) all_.push_back(std::move(e));
      for (const auto& e : all_) {
        if (e.value("t", "") == "chats" && pred(e)) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  const std::vector<Json>& all() const { return all_; }

 private:
  Viewer& v_;
  std::vector<Json> all_;
};

auto op_is(std::string op) {
  return [op](const Json& e) { return e["op"] == op; };
}
auto event_is(std::string kind) {
  return [kind](const Json& e) { return e["op"] == "event" && e["event"]["kind"] == kind; };
}

TEST(ChatsAgainstHost, AnOwnerTalksToTheAgentFromAViewer) {
  FakeClaude fake;  // also the host's HOME
  fake.script(
      {{"turns",
        {{{{"echo", true}},
          {{"out",
            {{"type", "control_request"},
             {"request_id", "ask-1"},
             {"request", {{"subtype", "can_use_tool"}, {"tool_name", "Bash"}, {"input", {{"command", "make"}}}}}}}},
          {{"waitFor", "control_response"}},
          {{"result", true}}},
         {{{"spawn", {"sleep", "60"}}}, {{"hang", true}}}}}});
  std::filesystem::create_directories(fake.dir() / "project");
  Host host({"QUELT_CLAUDE_PATH=" + fake.program().string(), "FAKE_CLAUDE_DIR=" + fake.dir().string(),
             "HOME=" + fake.dir().string()});
  host.start();
  testing::TempDir viewer_dir;
  testing::ScopedEnv env("QUELT_CONFIG_DIR", viewer_dir.path().string());
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  auto target = parse_target(host.address() + "#t=" + kToken);
  ASSERT_TRUE(target);
  uint64_t id = 0;
  {
    Viewer viewer = viewer_spawn(**runtime, *target);
    Seen seen(viewer);
    ASSERT_FALSE(seen.wait(op_is("list")).is_null()) << host.log();
    viewer.send(client_msg({{"t", "chats"}, {"op", "providers"}}));
    const Json providers = seen.wait(op_is("providers"));
    ASSERT_FALSE(providers.is_null()) << host.log();
    EXPECT_EQ(providers["providers"][0]["signedIn"], true);
    viewer.send(client_msg({{"t", "chats"},
                            {"op", "start"},
                            {"provider", "claude"},
                            {"text", "build it"},
                            {"cwd", "~/project"},
                            {"req", 7}}));
    const Json started = seen.wait(op_is("started"));
    ASSERT_FALSE(started.is_null()) << host.log();
    EXPECT_EQ(started["req"], 7);
    id = started["id"];
    const Json ask = seen.wait(event_is("ask"));
    ASSERT_FALSE(ask.is_null()) << host.log();
    EXPECT_EQ(ask["event"]["summary"], "make");
    viewer.send(client_msg({{"t", "chats"}, {"op", "answer"}, {"id", id}, {"request", "ask-1"}, {"allow", true}}));
    const Json result = seen.wait(event_is("result"));
    ASSERT_FALSE(result.is_null()) << host.log();
    EXPECT_EQ(result["event"]["ok"], true);
    std::string streamed;
    for (const auto& e : seen.all()) {
      if (e.value("t", "") == "chats" && e["op"] == "event" && e["event"]["kind"] == "delta") {
        streamed += e["event"]["text"].get<std::string>();
      }
    }
    EXPECT_EQ(streamed, "You said: build it");
    const Json init = seen.wait(event_is("init"));
    EXPECT_EQ(init["event"]["cwd"], "~/project");
  }
  // The chat outlives the viewer: a second one sees it, reads it and closes it.
  Viewer second = viewer_spawn(**runtime, *target);
  Seen seen(second);
  const Json list = seen.wait([](const Json& e) { return e["op"] == "list" && !e["chats"].empty(); });
  ASSERT_FALSE(list.is_null()) << host.log();
  EXPECT_EQ(list["chats"][0]["id"], id);
  EXPECT_EQ(list["chats"][0]["state"], "idle");
  second.send(client_msg({{"t", "chats"}, {"op", "history"}, {"id", id}}));
  const Json history = seen.wait(op_is("history"));
  ASSERT_FALSE(history.is_null()) << host.log();
  std::vector<std::string> kinds;
  for (const auto& e : history["events"]) kinds.push_back(e["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"user", "init", "text", "ask", "answered", "result"}));
  second.send(client_msg({{"t", "chats"}, {"op", "close"}, {"id", id}}));
  ASSERT_FALSE(seen.wait([](const Json& e) { return e["op"] == "list" && e["chats"].empty(); }).is_null());
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);  // the probe, then the chat's child
  const auto args = calls[1]["args"].get<std::vector<std::string>>();
  const auto mcp = std::find(args.begin(), args.end(), "--mcp-config");
  ASSERT_NE(mcp, args.end());
  const Json config = Json::parse(*(mcp + 1));
  EXPECT_EQ(config["mcpServers"]["quelt"]["args"], Json::array({"mcp"}));
  EXPECT_TRUE(std::filesystem::equivalent(config["mcpServers"]["quelt"]["command"].get<std::string>(),
                                          testing::host_program()));
  EXPECT_TRUE(wait_until([&] { return !FakeClaude::group_alive(calls[1]["pgid"]); }));

  // A chat still working, with a program of its own, when the host stops: nothing of it is left.
  second.send(client_msg({{"t", "chats"}, {"op", "start"}, {"provider", "claude"}, {"text", "keep going"}}));
  ASSERT_TRUE(wait_until([&] { return fake.calls().size() == 3; }));
  const int working = fake.calls()[2]["pgid"];
  ASSERT_TRUE(wait_until([&] { return pty_session_members(working).size() >= 2; }));  // node and its sleep
  host.stop();
  EXPECT_TRUE(wait_until([&] { return !FakeClaude::group_alive(working); }, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace quelt::viewer
