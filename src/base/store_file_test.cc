#include "base/store_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "base/atomic_file.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

std::string contents_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Result<void> json_object(std::string_view text) {
  if (text.starts_with("{") && text.ends_with("}")) return {};
  return make_error("not an object");
}

TEST(StoreFile, TellsMissingValidInvalidAndUnreadable) {
  TempDir dir;
  const fs::path path = dir / "s.json";
  EXPECT_EQ(store_file_read(path, json_object).state, StoreFile::State::kMissing);
  struct Case {
    std::string bytes;
    StoreFile::State state;
  };
  for (const Case& c : {Case{"{}", StoreFile::State::kValid}, Case{" \n", StoreFile::State::kValid},
                        Case{"{\"a\":", StoreFile::State::kInvalid}}) {
    std::ofstream(path, std::ios::trunc) << c.bytes;
    const StoreFile found = store_file_read(path, json_object);
    EXPECT_EQ(found.state, c.state) << c.bytes;
    EXPECT_EQ(found.problem.empty(), c.state == StoreFile::State::kValid) << c.bytes;
  }
  fs::remove(path);
  fs::create_directory(path);  // a folder can't be read as a file
  const StoreFile folder = store_file_read(path, json_object);
  EXPECT_EQ(folder.state, StoreFile::State::kUnreadable);
  EXPECT_TRUE(folder.damaged());
}

TEST(StoreFile, AnInvalidFileIsKeptAsideWithAWarningAndTheNextOneBesideIt) {
  TempDir dir;
  const fs::path path = dir / "acl.json";
  for (const std::string bytes : {"{\"rules\": [", "garbage"}) {
    std::ofstream(path, std::ios::trunc) << bytes;
    const StoreFile found = store_file_read(path, json_object);
    testing::LogCapture log;
    ASSERT_TRUE(store_file_make_way(path, "acl", found));
    EXPECT_FALSE(fs::exists(path));
    const fs::path bad = bytes == "garbage" ? dir / "acl.json.bad.1" : dir / "acl.json.bad";
    EXPECT_EQ(contents_of(bad), bytes);
    EXPECT_NE(log.text().find("warning acl: " + path.string() + " couldn't be used (not an object); kept it as " +
                              bad.string()),
              std::string::npos)
        << log.text();
  }
  EXPECT_EQ(contents_of(dir / "acl.json.bad"), "{\"rules\": [");  // an earlier copy is never replaced
}

TEST(StoreFile, AnUnreadableFileIsRefusedAndAUsableOneLeftAlone) {
  TempDir dir;
  const fs::path path = dir / "push.json";
  fs::create_directory(path);
  auto refused = store_file_make_way(path, "push", store_file_read(path, json_object));
  EXPECT_FALSE(refused);
  EXPECT_TRUE(fs::is_directory(path));
  fs::remove(path);
  std::ofstream(path) << "{}";
  EXPECT_TRUE(store_file_make_way(path, "push", store_file_read(path, json_object)));
  EXPECT_EQ(contents_of(path), "{}");
  EXPECT_TRUE(store_file_make_way(dir / "none.json", "push", store_file_read(dir / "none.json", json_object)));
  EXPECT_EQ(store_file_damage_text(path, {StoreFile::State::kInvalid, "bad"}),
            path.string() + " couldn't be used (bad); the next change keeps it aside as push.json.bad");
}

TEST(TempPathWriter, ReadsThePidOfTheOneNamingRuleOnly) {
  struct Case {
    std::string name;
    std::optional<pid_t> pid;
  };
  const Case cases[] = {
      {temp_path_unique("/c/acl.json").filename().string(), ::getpid()},
      {"access.json.tmp-412-0", 412},
      {"directory.json.tmp-7-123", 7},
      {"acl.json", std::nullopt},
      {"settings.tmp", std::nullopt},
      {"a.tmp-12", std::nullopt},
      {"a.tmp--3", std::nullopt},
      {"a.tmp-0-3", std::nullopt},
      {"a.tmp-12-x", std::nullopt},
      {".tmp-12-3", std::nullopt},
      {"a.tmp-99999999999-1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(temp_path_writer(c.name), c.pid) << c.name;
}

// A process id that has just ended (its parent reaped it).
pid_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

void age(const fs::path& path, std::chrono::seconds by) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

TEST(TempFilesSweep, RemovesADeadWritersAndOldOnesAndKeepsTheRest) {
  TempDir dir;
  fs::create_directories(dir / "remote");
  fs::create_directories(dir / "a" / "b");
  const std::string dead = std::to_string(ended_pid()), live = std::to_string(::getpid());
  const std::vector<fs::path> swept = {dir / ("acl.json.tmp-" + dead + "-0"), dir / "remote" / ("x.tmp-" + dead + "-4"),
                                       dir / ("access.json.tmp-" + live + "-9")};
  const std::vector<fs::path> kept = {dir / ("access.json.tmp-" + live + "-1"), dir / "settings.tmp", dir / "acl.json",
                                      dir / "a" / "b" / ("deep.tmp-" + dead + "-0")};
  for (const auto& p : swept) std::ofstream(p) << "x";
  for (const auto& p : kept) std::ofstream(p) << "x";
  age(dir / ("access.json.tmp-" + live + "-9"), 61s);  // a live writer's, but no write takes that long
  age(dir / "settings.tmp", 3600s);
  EXPECT_EQ(temp_files_sweep(dir.path()), swept.size());
  for (const auto& p : swept) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

// A fixed temporary name tells no writer: only an old one goes.
TEST(TempFilesSweep, FixedNamesGoWhenOld) {
  TempDir dir;
  for (const char* name : {"settings.tmp", "push.tmp", "agents.json.tmp", "mine.tmp"}) std::ofstream(dir / name) << "x";
  age(dir / "settings.tmp", 3600s);
  age(dir / "mine.tmp", 3600s);
  static constexpr std::string_view kNames[] = {"settings.tmp", "push.tmp", "agents.json.tmp"};
  EXPECT_EQ(temp_files_sweep_named(dir.path(), kNames), 1u);
  EXPECT_FALSE(fs::exists(dir / "settings.tmp"));
  EXPECT_TRUE(fs::exists(dir / "push.tmp")) << "a write may be going on";
  EXPECT_TRUE(fs::exists(dir / "mine.tmp")) << "not one of ours";
}

// A failed write nobody is told of is logged once, and once when it clears.
TEST(StoreWriteSaid, AFailureIsLoggedOnceAndItsEndOnce) {
  TempDir dir;
  quelt::testing::LogCapture log;
  std::ofstream(dir / "in-the-way") << "a file where the folder goes";
  const fs::path file = dir / "in-the-way" / "viewer.json";
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(store_write_said(file, "viewer", write_file_atomic(file, "{}")));
  fs::remove(file.parent_path());
  fs::create_directories(file.parent_path());
  EXPECT_TRUE(store_write_said(file, "viewer", write_file_atomic(file, "{}")));
  EXPECT_TRUE(store_write_said(file, "viewer", write_file_atomic(file, "{}")));
  const std::string text = log.text();
  EXPECT_EQ(text.find("warning viewer: can't write " + file.string() + ": "),
            text.rfind("warning viewer: can't write " + file.string() + ": "))
      << text;
  EXPECT_NE(text.find("warning viewer: can't write "), std::string::npos) << text;
  EXPECT_NE(text.find("; what was changed is not kept\n"), std::string::npos) << text;
  EXPECT_NE(text.find("info viewer: " + file.string() + " is written again\n"), std::string::npos) << text;
}

// Writers killed at any point of a write, 50 times: the sweep leaves only
// the store, whole.
TEST(TempFilesSweep, AfterKillsDuringWritesNoTemporaryFileOfADeadWriterIsLeft) {
  TempDir dir;
  const fs::path target = dir / "store.json";
  ASSERT_TRUE(write_file_atomic(target, "{}"));
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 50; ++round) {
    const pid_t writer = ::fork();
    if (writer == 0) {
      const std::string bytes = "{" + std::string(64 * 1024, ' ') + "}";
      for (;;) {
        AtomicWriteOptions options;
        options.temp_path = temp_path_unique(target);
        options.sync = false;
        (void)write_file_atomic(target, bytes, options);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(200, 5000)(random)));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
  }
  temp_files_sweep(dir.path());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"store.json"});
  EXPECT_EQ(store_file_read(target, json_object).state, StoreFile::State::kValid);
}

}  // namespace
}  // namespace quelt
