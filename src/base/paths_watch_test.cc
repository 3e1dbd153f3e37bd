#include "base/paths_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "base/atomic_file.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;

class PathsWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("paths-watch-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "top" / "conf");
    std::ofstream(root_ / "top" / "conf" / "settings.json") << "{}";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

// Each change to a watched file or its way there is told at the next call,
// once; what happens beside them is not.
TEST_F(PathsWatchTest, TellsEachChangeOnTheWayOnce) {
  fs::path conf = root_ / "top" / "conf";
  fs::path file = conf / "settings.json";
  fs::path missing = root_ / "etc" / "quelt" / "policies.json";
  struct Step {
    std::string name;
    std::function<void()> act;
    bool changed;
  };
  std::vector<Step> steps = {
      {"nothing", [] {}, false},
      {"written in place", [&] { std::ofstream(file, std::ios::app) << " "; }, true},
      {"replaced by rename", [&] { ASSERT_TRUE(write_file_atomic(file, "{\"a\":1}").ok()); }, true},
      {"times", [&] { ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), nullptr, 0), 0); }, true},
      {"another file beside it", [&] { std::ofstream(conf / "other.json") << "x"; }, false},
      {"another folder beside the way", [&] { fs::create_directories(root_ / "top" / "elsewhere"); }, false},
      {"the missing file's first folder made", [&] { fs::create_directories(root_ / "etc"); }, true},
      {"and the next", [&] { fs::create_directories(root_ / "etc" / "quelt"); }, true},
      {"and the file", [&] { std::ofstream(missing) << "{}"; }, true},
      {"removed", [&] { fs::remove(file); }, true},
      {"made again", [&] { std::ofstream(file) << "{}"; }, true},
      {"its folder swapped for another",
       [&] {
         fs::rename(conf, root_ / "top" / "conf-old");
         fs::create_directories(conf);
         std::ofstream(file) << "{}";
       },
       true},
      {"a folder above swapped",
       [&] {
         fs::rename(root_ / "top", root_ / "top-old");
         fs::create_directories(conf);
         std::ofstream(file) << "{}";
       },
       true},
      {"nothing again", [] {}, false},
  };
  std::vector<fs::path> files = {file, missing};
  PathsWatch watch;
  EXPECT_TRUE(watch.changed(files)) << "first call";
  for (const auto& s : steps) {
    s.act();
    EXPECT_EQ(watch.changed(files), s.changed) << s.name;
    EXPECT_FALSE(watch.changed(files)) << s.name << ", asked again";
  }
  // Other files to watch count as a change.
  EXPECT_TRUE(watch.changed({file}));
  EXPECT_FALSE(watch.changed({file}));
}

TEST_F(PathsWatchTest, WhatCantBeWatchedIsAlwaysChanged) {
  fs::path target = root_ / "target.json";
  std::ofstream(target) << "{}";
  fs::create_symlink(target, root_ / "link.json");
  fs::create_directory_symlink(root_ / "top", root_ / "linked-top");
  for (const fs::path& p :
       {root_ / "link.json", root_ / "linked-top" / "conf" / "settings.json", fs::path("relative/settings.json")}) {
    PathsWatch watch;
    EXPECT_TRUE(watch.changed({p})) << p;
    EXPECT_TRUE(watch.changed({p})) << p;
  }
}

TEST_F(PathsWatchTest, WatchedValueMakesAgainOnlyAfterAChange) {
  fs::path file = root_ / "top" / "conf" / "settings.json";
  WatchedValue<int> value;
  int made = 0;
  auto make = [&] { return ++made; };
  EXPECT_EQ(value.get({file}, make), 1);
  EXPECT_EQ(value.get({file}, make), 1);
  std::ofstream(file) << "changed";
  EXPECT_EQ(value.get({file}, make), 2);
  EXPECT_EQ(value.get({file}, make), 2);
}

}  // namespace
}  // namespace quelt
