#include "base/log.h"

#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include <sys/stat.h>

#include <fstream>

#include "base/atomic_file.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using testing::run_child;
using testing::ScopedEnv;
using testing::TempDir;
using testing::wait_child;

std::string slurp(const fs::path& p) {
  auto r = read_file(p);
  return r.bytes ? *r.bytes : std::string();
}

// The logger is process-wide and installed once, so each start is a child.
int start_and_log(const fs::path& dir, const std::string& tag, size_t max_bytes = kHostLogMaxBytes) {
  return wait_child(run_child([&] {
    if (!log_init_host(dir, max_bytes)) return 1;
    spdlog::info("info line {}", tag);
    spdlog::debug("debug line {}", tag);
    spdlog::warn("warn line {}", tag);
    return 0;
  }));
}

TEST(HostLog, FilterFromTheEnvironment) {
  const struct {
    std::optional<std::string> env;
    bool debug_shown;
  } cases[] = {
      {std::nullopt, false},      {"debug", true},   {"quelt=debug", true}, {"nonsense", false},
      {"info,quelt=trace", true}, {"=debug", false}, {"\xff", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ScopedEnv env("SPDLOG_LEVEL", c.env);
    ASSERT_EQ(start_and_log(dir / "logs", "x"), 0);
    std::string log = slurp(dir / "logs/host.log");
    EXPECT_NE(log.find("info line x"), std::string::npos) << c.env.value_or("unset");
    EXPECT_NE(log.find("warn line x"), std::string::npos);
    EXPECT_EQ(log.find("debug line x") != std::string::npos, c.debug_shown) << c.env.value_or("unset");
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
  }
}

TEST(HostLog, StartsAppendToOneFile) {
  TempDir dir;
  ScopedEnv env("SPDLOG_LEVEL", std::nullopt);
  ASSERT_EQ(start_and_log(dir / "logs", "first"), 0);
  ASSERT_EQ(start_and_log(dir / "logs", "second"), 0);
  std::string log = slurp(dir / "logs/host.log");
  auto first = log.find("info line first"), second = log.find("info line second");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  // One line per event, with time, level and message.
  std::string line = log.substr(0, log.find('\n'));
  EXPECT_NE(line.find(" info "), std::string::npos) << line;
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[0]))) << line;
}

TEST(HostLog, SizeCapKeepsOneRotatedFile) {
  TempDir dir;
  pid_t child = run_child([&] {
    if (!log_init_host(dir / "logs", 4096)) return 1;
    for (int i = 0; i < 400; ++i) spdlog::info("line {:04} from a viewer that talks a lot", i);
    return 0;
  });
  ASSERT_EQ(wait_child(child), 0);
  EXPECT_LE(fs::file_size(dir / "logs/host.log"), 4096u);
  EXPECT_TRUE(fs::exists(dir / "logs/host.1.log"));
  EXPECT_FALSE(fs::exists(dir / "logs/host.2.log"));
  EXPECT_NE(slurp(dir / "logs/host.log").find("line 0399"), std::string::npos);
}

TEST(HostLog, UnusableFolderIsAnError) {
  TempDir dir;
  std::ofstream(dir / "file") << "x";
  pid_t child = run_child([&] { return log_init_host(dir / "file/logs") ? 1 : 0; });
  EXPECT_EQ(wait_child(child), 0);
}

TEST(HostLogDeathTest, SecondSetUpEndsTheProcess) {
  TempDir dir;
  EXPECT_DEATH(
      {
        (void)log_init_host(dir / "a");
        (void)log_init_host(dir / "b");
      },
      "set up twice");
}

TEST(HostLog, ClientLogIsItsOwnFile) {
  TempDir dir;
  auto client = log_open_client(dir / "logs");
  ASSERT_TRUE(client.ok()) << client.message();
  (*client)->info("{}", log_escape("from a browser\nforged line"));
  EXPECT_EQ(client_log_path(dir / "logs"), dir / "logs/client.log");
  std::string log = slurp(dir / "logs/client.log");
  EXPECT_NE(log.find("from a browser\\x0aforged line"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(dir / "logs/host.log"));
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(HostLog, OwnerOnlyModesWhateverTheUmask) {
  TempDir dir;
  // A client log left by an older version with a wide mode is narrowed too.
  fs::create_directories(dir / "state/logs");
  fs::permissions(dir / "state/logs", fs::perms::owner_all);
  std::ofstream(dir / "state/logs/client.log") << "old\n";
  fs::permissions(dir / "state/logs/client.log", fs::perms::all);
  pid_t child = run_child([&] {
    ::umask(0);
    if (!log_init_host(dir / "state/logs/host", 4096)) return 1;
    for (int i = 0; i < 400; ++i) spdlog::info("line {:04} that fills the log until it rotates", i);
    auto client = log_open_client(dir / "state/logs");
    if (!client) return 2;
    (*client)->info("a browser line");
    return 0;
  });
  ASSERT_EQ(wait_child(child), 0);
  const std::pair<const char*, mode_t> expected[] = {
      {"state/logs/host", 0700},
      {"state/logs/host/host.log", 0600},
      {"state/logs/host/host.1.log", 0600},
      {"state/logs/client.log", 0600},
  };
  for (auto [path, mode] : expected) EXPECT_EQ(mode_of(dir / path), mode) << path;
}

TEST(LogFilter, Validity) {
  const std::pair<const char*, bool> cases[] = {
      {"info", true}, {"warn", true},  {"err", true}, {"off", true},    {"a=debug,b=off", true},
      {"", false},    {"loud", false}, {"a=", false}, {"info,", false}, {"a=loud", false},
  };
  for (auto [text, valid] : cases) EXPECT_EQ(log_filter_valid(text), valid) << text;
}

}  // namespace
}  // namespace quelt
