#include "startup/support_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TEST(SupportWatch, ParentIdText) {
  const std::pair<std::string_view, std::optional<int>> cases[] = {
      {"4242", 4242},
      {"+4242", 4242},
      {"-7", -7},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"++1", std::nullopt},
      {"12 ", std::nullopt},
      {"2147483648", std::nullopt},
      {"2147483647", 2147483647},
  };
  for (const auto& [text, pid] : cases) EXPECT_EQ(support_parent_pid(text), pid) << text;
}

// A folder `quelt-support-*` made directly under the temporary folder.
fs::path support_folder() {
  std::string pattern = (fs::temp_directory_path() / "quelt-support-XXXXXX").string();
  EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
  return pattern;
}

TEST(SupportWatch, OnlyASupportFolderUnderTheTemporaryFolderIsOurs) {
  testing::TempDir other;
  const fs::path ours = support_folder();
  fs::create_directories(other / "quelt-support-nested");
  fs::create_symlink(ours, other / "link");
  EXPECT_TRUE(support_temp_dir_owned(ours));
  EXPECT_FALSE(support_temp_dir_owned(other.path()));                    // another name
  EXPECT_FALSE(support_temp_dir_owned(other / "quelt-support-nested"));  // not directly under it
  EXPECT_FALSE(support_temp_dir_owned(other / "link"));                  // a link to one
  EXPECT_FALSE(support_temp_dir_owned(ours / "missing"));
  fs::remove_all(ours);
  EXPECT_FALSE(support_temp_dir_owned(ours));
}

struct Watched {
  pid_t pid;
  fs::path dir;
};

// A child "host" that starts the watch for `parent` on `dir` and then idles.
Watched watched(pid_t parent, fs::path dir, bool support, std::string parent_text = "") {
  const pid_t pid = testing::run_child([&] {
    ::setenv("QUELT_SUPPORT_PARENT", parent_text.empty() ? std::to_string(parent).c_str() : parent_text.c_str(), 1);
    ::setenv("QUELT_CONFIG_DIR", dir.c_str(), 1);
    support_watch_parent(support);
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 9;
  });
  return {pid, std::move(dir)};
}

// Its exit code once it ended within `limit`, else nothing (and it is killed).
std::optional<int> ended_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  int status = 0;
  while (Clock::now() < end) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return std::nullopt;
}

TEST(SupportWatch, TheChildEndsWithItsParentAndDeletesOnlyItsOwnFolder) {
  ProcessCommand sleep_cmd{.program = "sleep", .args = {"60"}};
  auto parent = process_start(sleep_cmd, {});
  ASSERT_TRUE(parent) << parent.message();
  testing::TempDir plain;
  const Watched own = watched(parent->pid(), support_folder(), true);
  const Watched other = watched(parent->pid(), plain.path(), true);
  const Watched not_support = watched(parent->pid(), support_folder(), false);
  const Watched bad_id = watched(parent->pid(), support_folder(), true, "abc");

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  parent->kill_and_wait();
  const auto killed = Clock::now();
  EXPECT_EQ(ended_within(own.pid, std::chrono::seconds(4)), 0);
  EXPECT_LT(Clock::now() - killed, std::chrono::milliseconds(2500));
  EXPECT_FALSE(fs::exists(own.dir));
  EXPECT_EQ(ended_within(other.pid, std::chrono::seconds(4)), 0);
  EXPECT_TRUE(fs::exists(other.dir));  // not a support folder: the child only exits

  // Neither watches: both still idle, their folders kept.
  EXPECT_EQ(ended_within(not_support.pid, std::chrono::milliseconds(2500)), std::nullopt);
  EXPECT_EQ(ended_within(bad_id.pid, std::chrono::milliseconds(100)), std::nullopt);
  EXPECT_TRUE(fs::exists(not_support.dir));
  EXPECT_TRUE(fs::exists(bad_id.dir));
  fs::remove_all(not_support.dir);
  fs::remove_all(bad_id.dir);
}

TEST(SupportWatch, AParentAlreadyGoneEndsTheChildAfterTheFirstCheck) {
  const pid_t gone = testing::run_child([] { return 0; });
  ASSERT_EQ(testing::wait_child(gone), 0);
  const Watched w = watched(gone, support_folder(), true);
  const auto start = Clock::now();
  EXPECT_EQ(ended_within(w.pid, std::chrono::seconds(5)), 0);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1800));
  EXPECT_FALSE(fs::exists(w.dir));
}

}  // namespace
}  // namespace quelt
