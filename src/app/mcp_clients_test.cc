// The three clients on a home folder of the test's own, Claude Code as a
// stand-in script that records its arguments and answers as told.
#include "app/mcp_clients.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/atomic_file.h"
#include "testing/temp_dir.h"

namespace quelt::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string slurp(const fs::path& path) {
  auto r = read_file(path);
  return r.bytes ? *r.bytes : "<missing>";
}

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

const fs::path kProgram = "/home/ann/.local/bin/quelt-host";

class McpClients : public ::testing::Test {
 protected:
  // Claude Code at the first place looked at: records its arguments, then
  // writes `err` to standard error and exits with `code`.
  void claude(int code, const std::string& err = "") const {
    put(home_ / ".local/bin/claude", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (home_ / "args").string() +
                                         "\"\nprintf '" + err + "' >&2\nexit " + std::to_string(code) + "\n");
    ::chmod((home_ / ".local/bin/claude").c_str(), 0755);
  }
  std::string args() const { return slurp(home_ / "args"); }

  testing::TempDir home_;
  testing::ScopedEnv home_env_{"HOME", home_.path().string()};
  testing::ScopedEnv profile_{"USERPROFILE", std::nullopt};
  testing::ScopedEnv xdg_{"XDG_CONFIG_HOME", std::nullopt};
};

TEST_F(McpClients, NothingInstalled) {
  for (McpClient c : {McpClient::claude_code, McpClient::claude_desktop, McpClient::cursor}) {
    EXPECT_FALSE(mcp_client_installed(c)) << mcp_client_name(c);
    EXPECT_FALSE(mcp_server_registered(c)) << mcp_client_name(c);
  }
  auto r = mcp_register(McpClient::claude_code, kProgram);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "Claude Code isn't installed");
}

TEST_F(McpClients, DetectionByTheirPlaces) {
  struct Case {
    fs::path made;
    McpClient client;
  };
  const Case cases[] = {
      {".local/bin/claude", McpClient::claude_code},
      {".claude/local/claude", McpClient::claude_code},
      {".config/Claude/", McpClient::claude_desktop},
      {".cursor/", McpClient::cursor},
  };
  for (const auto& c : cases) {
    testing::TempDir home;
    testing::ScopedEnv env("HOME", home.path().string());
    if (c.made.filename().empty()) {
      fs::create_directories(home / c.made);
    } else {
      put(home / c.made, "");
    }
    for (McpClient client : {McpClient::claude_code, McpClient::claude_desktop, McpClient::cursor})
      EXPECT_EQ(mcp_client_installed(client), client == c.client) << c.made << " " << mcp_client_name(client);
  }
  {
    testing::TempDir xdg;
    testing::ScopedEnv env("XDG_CONFIG_HOME", xdg.path().string());
    fs::create_directories(xdg / "Claude");
    EXPECT_EQ(mcp_client_config_file(McpClient::claude_desktop), xdg / "Claude/claude_desktop_config.json");
    EXPECT_TRUE(mcp_client_installed(McpClient::claude_desktop));
  }
  testing::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(mcp_client_config_file(McpClient::cursor), fs::path(".cursor/mcp.json"));
  EXPECT_EQ(mcp_client_config_file(McpClient::claude_desktop), fs::path(".config/Claude/claude_desktop_config.json"));
  EXPECT_EQ(mcp_client_config_file(McpClient::claude_code), std::nullopt);
}

TEST_F(McpClients, ClaudeCodeIsAskedWithExactlyTheseArguments) {
  claude(0);
  auto r = mcp_register(McpClient::claude_code, kProgram);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(*r, "Added to Claude Code. New sessions can use this computer.");
  EXPECT_EQ(args(), "mcp\nadd\n-s\nuser\nquelt\n--\n/home/ann/.local/bin/quelt-host\nmcp\n");
}

TEST_F(McpClients, ClaudeCodesAnswers) {
  struct Case {
    int code;
    std::string err;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {1, "MCP server quelt already exists in user config", true,
       "Added to Claude Code. New sessions can use this computer."},
      {2, "  \\n  no such scope: user\\n\\n", false, "no such scope: user"},
      {3, "", false, ""},
  };
  for (const auto& c : cases) {
    claude(c.code, c.err);
    auto r = mcp_register(McpClient::claude_code, kProgram);
    ASSERT_EQ(bool(r), c.ok) << c.err;
    EXPECT_EQ(r ? *r : r.message(), c.text) << c.err;
  }
}

TEST_F(McpClients, ClaudeCodeRegisteredThroughItsFileElseItsAnswer) {
  claude(1);
  EXPECT_FALSE(mcp_server_registered(McpClient::claude_code));
  EXPECT_EQ(args(), "mcp\nget\nquelt\n");
  claude(0);
  EXPECT_TRUE(mcp_server_registered(McpClient::claude_code)) << "exit 0 of `claude mcp get quelt`";
  claude(1);
  put(home_ / ".claude.json", R"({"mcpServers":{"other":{},"quelt":{"command":"x"}}})");
  fs::remove(home_ / "args");
  EXPECT_TRUE(mcp_server_registered(McpClient::claude_code));
  EXPECT_EQ(args(), "<missing>") << "the file answered; the program wasn't asked";
  put(home_ / ".claude.json", R"({"mcpServers":["quelt"]})");
  EXPECT_FALSE(mcp_server_registered(McpClient::claude_code));
}

TEST_F(McpClients, CursorKeepsEverythingElseInItsOrderAndReplacesQueltInPlace) {
  const fs::path file = home_ / ".cursor/mcp.json";
  put(file,
      R"({"theme": "dark", "mcpServers": {"a": {"command": "a"}, "quelt": {"command": "old"}, "b": {"url": "http://b"}}, "last": [1, 2]})");
  ::chmod(file.c_str(), 0644);
  auto r = mcp_register(McpClient::cursor, kProgram);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(*r, "Added to Cursor. Restart it to pick Quelt up.");
  const std::string first = slurp(file);
  EXPECT_EQ(first, R"({
  "theme": "dark",
  "mcpServers": {
    "a": {
      "command": "a"
    },
    "quelt": {
      "command": "/home/ann/.local/bin/quelt-host",
      "args": [
        "mcp"
      ]
    },
    "b": {
      "url": "http://b"
    }
  },
  "last": [
    1,
    2
  ]
})");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "the file keeps its mode";
  EXPECT_TRUE(mcp_server_registered(McpClient::cursor));

  r = mcp_register(McpClient::cursor, kProgram);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(*r, "Added to Cursor. Restart it to pick Quelt up.");
  EXPECT_EQ(slurp(file), first);
}

TEST_F(McpClients, AFileThatIsNoObjectIsLeftAsItIs) {
  const fs::path file = home_ / ".cursor/mcp.json";
  for (const std::string& bytes :
       {std::string(R"([{"mcpServers": {}}])"), std::string("mcpServers: {}\n"), std::string("{\"a\": 1,}")}) {
    put(file, bytes);
    const auto before = fs::last_write_time(file);
    auto r = mcp_register(McpClient::cursor, kProgram);
    ASSERT_FALSE(r) << bytes;
    EXPECT_EQ(r.message(), file.string() + " isn't a JSON object; fix or remove it first");
    EXPECT_EQ(slurp(file), bytes);
    EXPECT_EQ(fs::last_write_time(file), before);
    EXPECT_FALSE(mcp_server_registered(McpClient::cursor));
  }
}

TEST_F(McpClients, AFileThatCantBeReadFailsWithItsError) {
  const fs::path file = home_ / ".cursor/mcp.json";
  put(file / "x", "");  // a folder where the file should be
  auto r = mcp_register(McpClient::cursor, kProgram);
  ASSERT_FALSE(r);
  EXPECT_NE(r.message().find(file.string()), std::string::npos) << r.message();
  EXPECT_EQ(r.message().find("isn't a JSON object"), std::string::npos) << r.message();
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_TRUE(fs::exists(file / "x"));
}

TEST_F(McpClients, AFailedWriteLeavesTheOldFileWhole) {
  const fs::path file = home_ / ".cursor/mcp.json";
  const std::string bytes = R"({"mcpServers": {"a": {"command": "a"}}})";
  put(file, bytes);
  // Files of this process can't grow past a few bytes, so the new one can't
  // be written (root ignores a read-only folder).
  struct rlimit was {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = was;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = mcp_register(McpClient::cursor, kProgram);
  ::setrlimit(RLIMIT_FSIZE, &was);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_EQ(slurp(file), bytes);
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    EXPECT_EQ(e.path().filename(), "mcp.json") << "no temporary file is left";
}

// The shapes a registration must not break: each refused with its text and
// the file untouched, or merged where nothing of the person's is lost.
TEST_F(McpClients, ShapesThatCantTakeTheEntryAreRefusedUntouched) {
  const fs::path file = home_ / ".cursor/mcp.json";
  struct Case {
    std::string bytes;
    std::string refusal;  // empty: merged
  };
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const Case cases[] = {
      {R"({"a": 1, "mcpServers": "none", "b": 2})",
       file.string() + "'s mcpServers isn't a JSON object; fix or remove it first"},
      {R"({"mcpServers": [{"name": "mine"}]})",
       file.string() + "'s mcpServers isn't a JSON object; fix or remove it first"},
      {deep, file.string() + " isn't a JSON object; fix or remove it first"},
      {"{\"k\": " + std::string(100, '[') + std::string(100, ']') + "}",
       file.string() + " isn't a JSON object; fix or remove it first"},
      {R"({"a": 1, "mcpServers": null, "b": 2})", ""},
      {R"({"note": "[[[[{{{{ in a string", "mcpServers": {}})", ""},
  };
  for (const Case& c : cases) {
    put(file, c.bytes);
    auto r = mcp_register(McpClient::cursor, kProgram);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << c.bytes.substr(0, 60) << ": " << r.message();
      const Json doc = Json::parse(slurp(file));
      EXPECT_TRUE(doc["mcpServers"].contains("quelt"));
      continue;
    }
    ASSERT_FALSE(r) << c.bytes.substr(0, 60);
    EXPECT_EQ(r.message(), c.refusal);
    EXPECT_EQ(slurp(file), c.bytes) << "untouched";
    EXPECT_FALSE(mcp_server_registered(McpClient::cursor));
  }
}

TEST_F(McpClients, AFifoOrADeviceIsRefusedWithoutWaiting) {
  const fs::path file = home_ / ".cursor/mcp.json";
  fs::create_directories(file.parent_path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  const auto began = std::chrono::steady_clock::now();
  auto r = mcp_register(McpClient::cursor, kProgram);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), file.string() + " isn't a regular file; fix or remove it first");
  EXPECT_FALSE(mcp_server_registered(McpClient::cursor));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20)) << "nothing waited on the FIFO";
  EXPECT_TRUE(fs::is_fifo(file));
  fs::remove(file);
  fs::create_symlink("/dev/zero", file);
  r = mcp_register(McpClient::cursor, kProgram);
  ASSERT_FALSE(r);
  EXPECT_NE(r.message().find("isn't a regular file"), std::string::npos) << r.message();
  EXPECT_EQ(fs::read_symlink(file), "/dev/zero");
}

TEST_F(McpClients, ALinkIsWrittenThroughToItsTarget) {
  const fs::path kept = home_ / "dotfiles/cursor/mcp.json";
  put(kept, R"({"mcpServers": {"mine": {"command": "x"}}})");
  fs::create_directories(home_ / ".cursor");
  fs::create_symlink("../dotfiles/cursor/mcp.json", home_ / ".cursor/mcp.json");
  ASSERT_TRUE(mcp_register(McpClient::cursor, kProgram));
  EXPECT_TRUE(fs::is_symlink(home_ / ".cursor/mcp.json")) << "the link stays a link";
  const Json doc = Json::parse(slurp(kept));
  EXPECT_EQ(keys(doc["mcpServers"]), (std::vector<std::string>{"mine", "quelt"}));
  EXPECT_TRUE(mcp_server_registered(McpClient::cursor));
}

// A link's relative target counts from the folder the link really is in:
// with ~/.cursor a link to real/cursor, "../dots/mcp.json" is
// ~/real/dots/mcp.json, never a new ~/dots/mcp.json.
TEST_F(McpClients, ALinkInALinkedFolderIsFollowedAsTheKernelDoes) {
  const fs::path kept = home_ / "real/dots/mcp.json";
  put(kept, R"({"mcpServers": {"mine": {"command": "x"}}})");
  fs::create_directories(home_ / "real/cursor");
  fs::create_directory_symlink("real/cursor", home_ / ".cursor");
  fs::create_symlink("../dots/mcp.json", home_ / "real/cursor/mcp.json");
  auto r = mcp_register(McpClient::cursor, kProgram);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(keys(Json::parse(slurp(kept))["mcpServers"]), (std::vector<std::string>{"mine", "quelt"}));
  EXPECT_FALSE(fs::exists(home_ / "dots")) << "a file the client never reads";
  EXPECT_TRUE(mcp_server_registered(McpClient::cursor));
}

// What a killed registration left beside the client's file (a full copy of
// it, other servers' keys and all) goes with the next one; a running
// writer's copy and the person's own files stay.
TEST_F(McpClients, CopiesKilledWritersLeftAreSweptAtTheNextRegistration) {
  put(home_ / ".cursor/mcp.json", "{}");
  const pid_t gone = testing::run_child([] { return 0; });
  ASSERT_EQ(testing::wait_child(gone), 0);
  const std::string dead = "mcp.json.tmp-" + std::to_string(gone) + "-0";
  const std::string alive = "mcp.json.tmp-" + std::to_string(::getpid()) + "-7";
  put(home_ / ".cursor" / dead, R"({"mcpServers":{"other":{"env":{"KEY":"secret"}}}})");
  put(home_ / ".cursor" / alive, "a write going on");
  put(home_ / ".cursor/mcp.json.quelt-tmp", "left by a killed writer");
  put(home_ / ".cursor/notes.tmp-1-1", "someone's own");
  ASSERT_TRUE(mcp_register(McpClient::cursor, kProgram));
  EXPECT_FALSE(fs::exists(home_ / ".cursor" / dead));
  EXPECT_TRUE(fs::exists(home_ / ".cursor" / alive));
  EXPECT_FALSE(fs::exists(home_ / ".cursor/mcp.json.quelt-tmp"));
  EXPECT_TRUE(fs::exists(home_ / ".cursor/notes.tmp-1-1"));
  EXPECT_TRUE(mcp_server_registered(McpClient::cursor));
}

TEST_F(McpClients, AFileOfTheTemporaryNameIsNeverTouched) {
  put(home_ / ".cursor/mcp.tmp", "someone's own notes");
  put(home_ / ".cursor/mcp.json", "{}");
  ASSERT_TRUE(mcp_register(McpClient::cursor, kProgram));
  EXPECT_EQ(slurp(home_ / ".cursor/mcp.tmp"), "someone's own notes");
}

TEST_F(McpClients, RegistrationsAtOnceAllSucceed) {
  put(home_ / ".cursor/mcp.json", R"({"mcpServers": {"mine": {"command": "x"}}})");
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        if (auto r = mcp_register(McpClient::cursor, kProgram); !r) ++failed;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  const Json doc = Json::parse(slurp(home_ / ".cursor/mcp.json"));
  EXPECT_EQ(keys(doc["mcpServers"]), (std::vector<std::string>{"mine", "quelt"}));
}

TEST_F(McpClients, ClaudeDesktopsFileIsMadeWithItsFolder) {
  const fs::path file = home_ / ".config/Claude/claude_desktop_config.json";
  auto r = mcp_register(McpClient::claude_desktop, kProgram);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(*r, "Added to Claude Desktop. Restart it to pick Quelt up.");
  EXPECT_EQ(slurp(file), mcp_config_snippet(kProgram)) << "a new file holds the snippet alone";
  EXPECT_TRUE(mcp_client_installed(McpClient::claude_desktop));
  EXPECT_TRUE(mcp_server_registered(McpClient::claude_desktop));
}

TEST_F(McpClients, TheSnippetByteForByte) {
  EXPECT_EQ(mcp_config_snippet(kProgram), R"({
  "mcpServers": {
    "quelt": {
      "command": "/home/ann/.local/bin/quelt-host",
      "args": [
        "mcp"
      ]
    }
  }
})");
}

TEST_F(McpClients, APathThatIsNoTextIsRefused) {
  const fs::path bad = std::string("/home/ann/\xff\xfe/quelt-host");
  EXPECT_EQ(mcp_config_snippet(bad), "");
  claude(0);
  for (McpClient c : {McpClient::claude_code, McpClient::claude_desktop, McpClient::cursor}) {
    auto r = mcp_register(c, bad);
    ASSERT_FALSE(r) << mcp_client_name(c);
    EXPECT_EQ(r.message(), kMcpPathNotText);
  }
  EXPECT_EQ(args(), "<missing>") << "Claude Code wasn't run";
  EXPECT_FALSE(fs::exists(home_ / ".cursor"));
}

}  // namespace
}  // namespace quelt::app
