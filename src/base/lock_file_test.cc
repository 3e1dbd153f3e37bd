#include "base/lock_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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

// A holder that removes its lock file before letting go (a listener at a
// clean stop): a waiter that opened the old file doesn't take a lock nobody
// else can see; it takes the one at the path, which a newcomer then can't.
TEST(LockFile, AWaiterOnARemovedLockFileTakesTheOneAtThePath) {
  TempDir dir;
  const fs::path lock = dir / "host.lock";
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  // Forked before the lock is taken: a child would share its descriptor.
  pid_t waiter = run_child([&] {
    char held_now;
    if (::read(go[0], &held_now, 1) != 1) return 3;
    (void)!::write(ready[1], "w", 1);
    auto r = LockFile::acquire(lock);  // opens the old file and waits on it
    if (!r.ok()) return 1;
    (void)!::write(ready[1], "t", 1);
    char c;
    return ::read(go[0], &c, 1) == 1 ? 0 : 2;
  });
  auto held = LockFile::acquire(lock);
  ASSERT_TRUE(held.ok());
  (void)!::write(go[1], "h", 1);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it reach its wait
  ASSERT_EQ(::unlink(lock.c_str()), 0);
  { auto gone = std::move(*held); }
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 't');
  ASSERT_TRUE(fs::exists(lock)) << "the waiter holds a lock file at the path";
  pid_t newcomer = run_child([&] {
    auto r = LockFile::try_acquire(lock);
    return r.ok() && !r->has_value() ? 0 : 1;
  });
  EXPECT_EQ(wait_child(newcomer), 0) << "the newcomer sees the waiter's lock";
  (void)!::write(go[1], "g", 1);
  EXPECT_EQ(wait_child(waiter), 0);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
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
