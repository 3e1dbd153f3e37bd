#include "base/lock_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using testing::run_child;
using testing::TempDir;
using testing::wait_child;

TEST(LockFile, AnotherProcessCannotTakeAHeldLock) {
  TempDir dir;
  fs::path lock = dir / "sub/access.lock";
  {
    auto held = LockFile::acquire(lock);
    ASSERT_TRUE(held.ok()) << held.message();
    pid_t child = run_child([&] {
      auto r = LockFile::try_acquire(lock);
      return r.ok() && !r->has_value() ? 0 : 1;
    });
    EXPECT_EQ(wait_child(child), 0);
  }
  pid_t child = run_child([&] {
    auto r = LockFile::try_acquire(lock);
    return r.ok() && r->has_value() ? 0 : 1;
  });
  EXPECT_EQ(wait_child(child), 0);
  EXPECT_TRUE(fs::exists(lock));  // never deleted
}

// Each child increments a counter file under the lock; a lost update would
// show as a smaller total.
TEST(LockFile, SerialisesReadModifyWriteAcrossProcesses) {
  TempDir dir;
  fs::path counter = dir / "counter";
  ASSERT_TRUE(write_file_atomic(counter, "0").ok());
  constexpr int kChildren = 4, kRounds = 100;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    children.push_back(run_child([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto lock = LockFile::acquire(lock_path_for(counter));
        if (!lock) return 2;
        auto read = read_file(counter);
        if (!read.bytes) return 3;
        int n = std::stoi(*read.bytes);
        AtomicWriteOptions quick;
        quick.sync = false;
        if (!write_file_atomic(counter, std::to_string(n + 1), quick)) return 4;
      }
      return 0;
    }));
  }
  for (pid_t pid : children) EXPECT_EQ(wait_child(pid), 0);
  EXPECT_EQ(*read_file(counter).bytes, std::to_string(kChildren * kRounds));
}

TEST(LockFile, NestedAcquireOnOneThreadDoesNotWaitOnItself) {
  TempDir dir;
  fs::path lock = dir / "settings.lock";
  auto outer = LockFile::acquire(lock);
  ASSERT_TRUE(outer.ok());
  {
    auto inner = LockFile::acquire(lock);
    ASSERT_TRUE(inner.ok());
  }
  // The inner guard released nothing: another thread still cannot take it.
  bool other_got_it = true;
  std::thread([&] {
    auto r = LockFile::try_acquire(lock);
    other_got_it = r.ok() && r->has_value();
  }).join();
  EXPECT_FALSE(other_got_it);
}

TEST(LockFile, AnUnopenableLockFileIsAnError) {
  TempDir dir;
  fs::path lock = dir / "access.lock";
  std::ofstream(lock) << "";
  ::chmod(lock.c_str(), 0400);
  if (::geteuid() == 0) GTEST_SKIP() << "root opens read-only files for writing";
  auto r = LockFile::acquire(lock);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("Permission denied"), std::string::npos) << r.message();
}

TEST(LockPathFor, ReplacesTheExtension) {
  EXPECT_EQ(lock_path_for("/c/access.json"), fs::path("/c/access.lock"));
  EXPECT_EQ(lock_path_for("/c/token"), fs::path("/c/token.lock"));
}

}  // namespace
}  // namespace quelt
