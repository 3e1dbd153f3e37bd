#include "chats/claude_cli.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <fstream>

#include "chats/fake_claude_testing.h"
#include "testing/run_awaitable.h"

namespace quelt::chats {
namespace {

using quelt::testing::ScopedEnv;
using quelt::testing::TempDir;
using testing::FakeClaude;

const std::vector<std::string> kBase = {"--output-format", "stream-json", "--verbose", "--input-format", "stream-json"};

TEST(ChatClaudeArgs, InOrder) {
  const std::vector<std::string> head = {"--include-partial-messages", "--permission-prompt-tool", "stdio",
                                         "--allow-dangerously-skip-permissions", "--permission-mode"};
  struct Case {
    std::optional<std::string> model;
    std::string mode;
    std::optional<std::string> session;
    std::optional<std::filesystem::path> self;
    std::vector<std::string> tail;
  } cases[] = {
      {std::nullopt, "default", std::nullopt, std::nullopt, {"default"}},
      {"default", "plan", std::nullopt, std::nullopt, {"plan"}},
      {"", "plan", std::nullopt, std::nullopt, {"plan"}},
      {"Default", "auto", std::nullopt, std::nullopt, {"auto", "--model", "Default"}},
      {"opus", "acceptEdits", "s-1", std::nullopt, {"acceptEdits", "--model", "opus", "--resume", "s-1"}},
      {std::nullopt,
       "bypassPermissions",
       "s",
       "/opt/quelt \"x\"/bin/quelt-host",
       {"bypassPermissions", "--resume", "s", "--mcp-config",
        R"({"mcpServers":{"quelt":{"type":"stdio","command":"/opt/quelt \"x\"/bin/quelt-host","args":["mcp"]}}})"}},
  };
  for (const auto& c : cases) {
    auto expected = head;
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(chat_claude_args(c.model, c.mode, c.session, c.self), expected);
  }
  const auto command = chat_claude_command("/x/claude", "/work", {"a b", "{\"c\":1}"});
  auto args = kBase;
  args.push_back("a b");
  args.push_back("{\"c\":1}");
  EXPECT_EQ(command.program, "/x/claude");
  EXPECT_EQ(command.args, args);
  EXPECT_EQ(command.cwd, std::filesystem::path("/work"));
  EXPECT_TRUE(command.die_with_parent);
}

TEST(ChatClaudeFind, EnvironmentDecidesAlone) {
  TempDir root;
  std::filesystem::create_directories(root / "home/.local/bin");
  std::filesystem::create_directories(root / "bin");
  for (const char* p : {"home/.local/bin/claude", "bin/claude", "plain"}) {
    std::ofstream(root / p) << "#!/bin/sh\n";
    ::chmod((root / p).c_str(), 0755);
  }
  std::ofstream(root / "not-exec") << "x";
  ScopedEnv home("HOME", (root / "home").string());
  ScopedEnv profile("USERPROFILE", std::nullopt);
  ScopedEnv path("PATH", (root / "bin").string() + ":/usr/bin");
  {
    ScopedEnv given("QUELT_CLAUDE_PATH", (root / "plain").string());
    EXPECT_EQ(chat_claude_find(), root / "plain");
  }
  for (const char* bad : {"", "missing", "not-exec"}) {
    ScopedEnv given("QUELT_CLAUDE_PATH", (root / bad).string());  // "" names the folder
    EXPECT_FALSE(chat_claude_find()) << bad;
  }
  ScopedEnv unset("QUELT_CLAUDE_PATH", std::nullopt);
  EXPECT_EQ(chat_claude_find(), root / "home/.local/bin/claude");
  std::filesystem::remove(root / "home/.local/bin/claude");
  EXPECT_EQ(chat_claude_find(), root / "bin/claude");
  std::filesystem::remove(root / "bin/claude");
  ScopedEnv bare("PATH", (root / "bin").string());
  EXPECT_FALSE(chat_claude_find());
}

messages::ChatProvider probe(std::chrono::milliseconds limit = kProbeLimit) {
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread t([&] { io.run(); });
  auto got = quelt::testing::run_awaitable(io, chat_claude_provider_probe(limit), std::chrono::seconds(30));
  work.reset();
  io.stop();
  t.join();
  EXPECT_TRUE(got);
  return got ? *got : messages::ChatProvider{};
}

TEST(ChatClaudeProbe, AsksOnceAndFillsTheEntry) {
  FakeClaude fake;
  ScopedEnv nested("CLAUDECODE", "1");
  const auto p = probe();
  EXPECT_TRUE(p.installed);
  EXPECT_TRUE(p.signed_in);
  EXPECT_EQ(p.error, std::nullopt);
  EXPECT_EQ(p.version, "9.9.9");
  EXPECT_EQ(p.account, "owner@example.org");
  EXPECT_EQ(p.plan, "max");
  ASSERT_EQ(p.models.size(), 2u);
  EXPECT_EQ(p.models[1], (messages::ChatModelOption{"opus", "Opus", "big"}));
  ASSERT_EQ(p.limits.size(), 2u);
  EXPECT_EQ(p.limits[0], (messages::ChatLimit{"5-hour", 10, "soon"}));
  EXPECT_EQ(p.limits[1], (messages::ChatLimit{"Weekly", 2.5, std::nullopt}));

  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  auto args = kBase;
  args.insert(args.end(), {"--settings", "{\"disableAllHooks\":true}", "--strict-mcp-config"});
  EXPECT_EQ(calls[0]["args"].get<std::vector<std::string>>(), args);
  EXPECT_EQ(calls[0]["cwd"], fake.dir().string());
  EXPECT_EQ(
      calls[0]["env"].dump(),
      R"({"CLAUDECODE":null,"CLAUDE_CODE_AUTO_CONNECT_IDE":"0","CLAUDE_CODE_IDE_SKIP_AUTO_INSTALL":"1","ENABLE_CLAUDEAI_MCP_SERVERS":"false"})");
  const auto in = fake.inputs_of(calls[0]["pid"]);
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[0],
            R"({"type":"control_request","request_id":"quelt-probe","request":{"subtype":"initialize","hooks":null}})");
  EXPECT_EQ(in[1], R"({"type":"control_request","request_id":"quelt-usage-probe","request":{"subtype":"get_usage"}})");
  EXPECT_FALSE(FakeClaude::group_alive(calls[0]["pgid"]));
}

TEST(ChatClaudeProbe, Outcomes) {
  struct Case {
    nlohmann::json script;
    std::optional<std::string> error;
    size_t limits;
  } cases[] = {
      {{{"usageFirst", true}}, std::nullopt, 2},
      {{{"initialize", {{"subtype", "error"}, {"error", "bad token"}}}}, "bad token", 0},
      {{{"initialize", {{"subtype", "error"}}}}, "Claude Code couldn't start.", 0},
      {{{"usage", {{"subtype", "error"}}}}, std::nullopt, 0},
      {{{"startExit", 3}}, "Claude Code stopped before saying who it's signed in as.", 0},
      {{{"initialize", {{"subtype", "success"}, {"response", {{"account", nlohmann::json::object()}}}}}},
       "Claude Code isn't signed in here. Run `claude auth login` in the Terminal.",
       2},
  };
  for (const auto& c : cases) {
    FakeClaude fake;
    fake.script(c.script);
    const auto p = probe();
    EXPECT_TRUE(p.installed) << c.script;
    EXPECT_EQ(p.error, c.error) << c.script;
    EXPECT_EQ(p.limits.size(), c.limits) << c.script;
  }
}

TEST(ChatClaudeProbe, NotInstalledAndSilentAndUnstartable) {
  {
    ScopedEnv given("QUELT_CLAUDE_PATH", "/nonexistent/claude");
    const auto p = probe();
    EXPECT_FALSE(p.installed);
    EXPECT_EQ(p.error, "Claude Code isn't installed on this computer.");
  }
  {
    FakeClaude fake;
    fake.script({{"silent", true}});
    const auto start = std::chrono::steady_clock::now();
    const auto p = probe(std::chrono::milliseconds(700));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
    EXPECT_TRUE(p.installed);
    EXPECT_EQ(p.error, "Claude Code took too long to answer.");
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(FakeClaude::group_alive(calls[0]["pgid"]));
  }
  {
    TempDir root;
    std::ofstream(root / "claude") << "#!/nonexistent/interpreter\n";
    ::chmod((root / "claude").c_str(), 0755);
    ScopedEnv given("QUELT_CLAUDE_PATH", (root / "claude").string());
    const auto p = probe();
    EXPECT_TRUE(p.installed);
    EXPECT_EQ(p.error, "Couldn't start " + (root / "claude").string() + ": No such file or directory");
  }
}

}  // namespace
}  // namespace quelt::chats
