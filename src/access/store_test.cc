#include "access/store.h"
#include "testing/log_capture.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "access/links.h"
#include "access/passes.h"
#include "access/support_owner.h"
#include "access/test_env.h"
#include "base/atomic_file.h"
#include "base/lock_file.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using testing::AccessEnv;
using testing::FakeNow;
using testing::run_child;
using testing::wait_child;

using testing::LogCapture;

Pass pass_until(uint64_t expires, char fill) {
  Pass p;
  p.hash = std::string(64, fill);
  p.expires = expires;
  return p;
}

Link link_until(uint64_t expires, char fill, std::optional<uint32_t> owner = std::nullopt) {
  Link l;
  l.hash = std::string(64, fill);
  l.expires = expires;
  l.grant_secs = 300;
  l.owner = owner;
  return l;
}

void seed(const AccessEnv& env, const AccessStore& store) { env.write(*access_store_write(store)); }

// A child process that exists until told to end, optionally holding its
// quick-support lock the whole time.
class OwnerProcess {
 public:
  explicit OwnerProcess(bool hold_lock) {
    EXPECT_EQ(::pipe(ready_), 0);
    EXPECT_EQ(::pipe(done_), 0);
    pid_ = run_child([this, hold_lock] {
      std::optional<LockFile> lock;
      if (hold_lock) {
        auto l = LockFile::acquire(support_lock_path(static_cast<uint32_t>(::getpid())));
        if (!l) return 1;
        lock.emplace(std::move(*l));
      }
      char c = 'r';
      if (::write(ready_[1], &c, 1) != 1) return 1;
      (void)::read(done_[0], &c, 1);
      return 0;
    });
    char c;
    EXPECT_EQ(::read(ready_[0], &c, 1), 1);
  }
  ~OwnerProcess() { end(); }
  uint32_t pid() const { return static_cast<uint32_t>(pid_); }
  void end() {
    if (pid_ <= 0) return;
    char c = 'd';
    EXPECT_EQ(::write(done_[1], &c, 1), 1);
    EXPECT_EQ(wait_child(pid_), 0);
    pid_ = -1;
    for (int fd : {ready_[0], ready_[1], done_[0], done_[1]}) ::close(fd);
  }

 private:
  int ready_[2] = {-1, -1}, done_[2] = {-1, -1};
  pid_t pid_ = -1;
};

uint32_t ended_pid() {
  pid_t pid = run_child([] { return 0; });
  EXPECT_EQ(wait_child(pid), 0);
  return static_cast<uint32_t>(pid);
}

TEST(AccessUpdate, AChangeThatChangesNothingStillPrunesLapsedEntries) {
  AccessEnv env;
  FakeNow now(1000);
  AccessStore s;
  s.links = {link_until(999, '1'), link_until(1001, '2'), link_until(5, '3', 77)};
  Pass needs_key = pass_until(9000, 'c');
  needs_key.scope.passkey = true;
  needs_key.created = 100;  // grace over at 1000
  s.passes = {pass_until(1000, 'a'), pass_until(1001, 'b'), needs_key};
  seed(env, s);
  ASSERT_TRUE(access_expire_link(env.store(), "not a link").ok());
  AccessStore after = access_read_store(env.store());
  ASSERT_EQ(after.links.size(), 2u);
  EXPECT_EQ(after.links[0].hash[0], '2');
  EXPECT_EQ(after.links[1].owner, 77u);  // owned: kept whatever its expiry
  ASSERT_EQ(after.passes.size(), 1u);
  EXPECT_EQ(after.passes[0].hash[0], 'b');
}

TEST(AccessUpdate, WritesAnOwnerOnlyFileInAnOwnerOnlyFolderAndLeavesNoTemporaryFile) {
  AccessEnv env;
  ASSERT_TRUE(access_issue_pass(env.store(), std::chrono::hours(1), Scope{}, "Laptop").ok());
  struct stat st {};
  ASSERT_EQ(::stat(env.store().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(env.config().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(env.config() / "access.lock"));
  EXPECT_FALSE(fs::exists(env.config() / ("access.tmp." + std::to_string(::getpid()))));
}

TEST(AccessUpdate, ALeftoverTemporaryFileDoesNotBlock) {
  AccessEnv env;
  fs::create_directories(env.config());
  // Named by the one rule for temporary files; the host's start sweeps them, not the writer.
  const fs::path next = temp_path_unique(env.store());
  const std::string serial = next.filename().string().substr(next.filename().string().rfind('-') + 1);
  fs::path tmp =
      env.config() / ("access.json.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(std::stoull(serial) + 1));
  std::ofstream(tmp) << "half a file";
  fs::path other = env.config() / "access.json.tmp-1-0";
  std::ofstream(other) << "another process's";
  ASSERT_TRUE(access_issue_pass(env.store(), std::chrono::hours(1), Scope{}, "Laptop").ok());
  EXPECT_EQ(access_read_store(env.store()).passes.size(), 1u);
  EXPECT_FALSE(fs::exists(tmp));  // it had the name the write took
  EXPECT_TRUE(fs::exists(other));
}

TEST(AccessUpdate, ALockFileThatCannotBeOpenedFailsEveryChangeAndKeepsTheStore) {
  AccessEnv env;
  FakeNow now(1000);
  AccessStore s;
  s.passes = {pass_until(5000, 'a')};
  seed(env, s);
  std::string before = env.read();
  fs::create_directories(env.config() / "access.lock");  // cannot be opened for writing
  auto r = access_issue_pass(env.store(), std::chrono::hours(1), Scope{}, "Laptop");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("access.lock"), std::string::npos) << r.message();
  EXPECT_FALSE(access_revoke_all(env.store()).ok());
  EXPECT_EQ(env.read(), before);
  EXPECT_EQ(access_read_unexpired(env.store()).size(), 1u);  // lock-free reads still work
}

TEST(AccessUpdate, AMalformedFileIsLoggedAndKeptAsideBeforeItIsReplaced) {
  AccessEnv env;
  const std::string broken = R"({"links": [], "passes": [{"hash": "abc", "expires": 99999999999, "oops"}]})";
  env.write(broken);
  LogCapture log;
  EXPECT_TRUE(access_read_unexpired(env.store()).empty());
  EXPECT_NE(log.text().find("warning access:"), std::string::npos) << log.text();

  // A failed look-up does not replace it.
  EXPECT_FALSE(access_redeem_magic_link(env.store(), "guess", "Chrome on Windows", "10.0.0.1").value());
  EXPECT_EQ(env.read(), broken);

  ASSERT_TRUE(access_issue_pass(env.store(), std::chrono::hours(1), Scope{}, "Laptop").ok());
  EXPECT_EQ(env.read("access.json.bad"), broken);
  EXPECT_NE(log.text().find("kept it as"), std::string::npos) << log.text();
  EXPECT_EQ(access_read_store(env.store()).passes.size(), 1u);

  env.write("{not json");
  ASSERT_TRUE(access_issue_pass(env.store(), std::chrono::hours(1), Scope{}, "Laptop").ok());
  EXPECT_EQ(env.read("access.json.bad"), broken);
  EXPECT_EQ(env.read("access.json.bad.1"), "{not json");

  // A valid file is simply replaced, an empty one has nothing to keep.
  env.write("");
  ASSERT_TRUE(access_issue_pass(env.store(), std::chrono::hours(1), Scope{}, "Laptop").ok());
  EXPECT_FALSE(fs::exists(env.config() / "access.json.bad.2"));
}

TEST(AccessUpdate, AStoreThatCannotBeReadIsNeverReplaced) {
  AccessEnv env;
  fs::create_directories(env.store() / "inside");
  auto r = access_issue_pass(env.store(), std::chrono::hours(1), Scope{}, "Laptop");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("access.json"), std::string::npos) << r.message();
  EXPECT_TRUE(fs::is_directory(env.store() / "inside"));
}

TEST(AccessUpdate, ThreadsOfOneProcessLoseNoChange) {
  AccessEnv env;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&env, t] {
      for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(access_issue_pass(env.store(), std::chrono::hours(1), Scope{}, "t" + std::to_string(t)).ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(access_read_store(env.store()).passes.size(), 40u);
}

// The host, the app and the command line issuing passes and redeeming the
// same links at once, each from its own process.
TEST(AccessUpdate, ProcessesIssuingAndRedeemingAtOnceLoseNoUpdate) {
  AccessEnv env;
  constexpr int kProcesses = 5, kRounds = 8, kLinks = 4;
  std::vector<std::string> links;
  for (int i = 0; i < kLinks; ++i) {
    auto made = access_create_link(env.store(), 900, std::chrono::hours(1), Scope{}, std::nullopt);
    ASSERT_TRUE(made.ok());
    links.push_back(made->token);
  }
  std::vector<pid_t> children;
  for (int c = 0; c < kProcesses; ++c) {
    children.push_back(run_child([&, c] {
      std::string account = "account-" + std::to_string(c);
      for (int i = 0; i < kRounds; ++i) {
        if (!access_issue_pass(env.store(), std::chrono::hours(2), Scope{}, account)) return 1;
        if (i < kLinks) {
          auto r = access_redeem_magic_link(env.store(), links[i], "Chrome on Linux", "192.0.2.7");
          if (!r) return 2;
        }
      }
      return 0;
    }));
  }
  for (pid_t pid : children) EXPECT_EQ(wait_child(pid), 0);

  AccessStore s = access_read_store(env.store());
  for (int c = 0; c < kProcesses; ++c) {
    std::string account = "account-" + std::to_string(c);
    EXPECT_EQ(std::count_if(s.passes.begin(), s.passes.end(), [&](const Pass& p) { return p.account == account; }),
              kRounds)
        << account;
  }
  // Every link served exactly three of the five devices.
  ASSERT_EQ(s.links.size(), size_t{kLinks});
  for (const Link& link : s.links) {
    ASSERT_TRUE(link.used);
    EXPECT_EQ(link.used->devices, 3);
    EXPECT_EQ(std::count_if(s.passes.begin(), s.passes.end(), [&](const Pass& p) { return p.link == link.hash; }), 3);
  }
  EXPECT_EQ(s.passes.size(), size_t{kProcesses * kRounds + 3 * kLinks});
}

TEST(AccessPruneExpired, RemovesLinksOfEndedSupportProcessesWithTheirPasses) {
  AccessEnv env;
  FakeNow now(1000);
  OwnerProcess running(/*hold_lock=*/true);
  uint32_t gone = ended_pid();
  AccessStore s;
  s.links = {link_until(10, '1', running.pid()), link_until(10, '2', gone), link_until(5000, '3')};
  Pass through_gone = pass_until(5000, 'a');
  through_gone.link = s.links[1].hash;
  Pass through_running = pass_until(5000, 'b');
  through_running.link = s.links[0].hash;
  s.passes = {through_gone, through_running};
  seed(env, s);
  std::ofstream(support_lock_path(gone)) << "";

  // Expired but owned by a running process: survives other changes.
  ASSERT_TRUE(access_revoke_pass_by_id(env.store(), "ffff").ok());
  EXPECT_EQ(access_read_store(env.store()).links.size(), 3u);

  auto removed = access_prune_expired(env.store());
  ASSERT_TRUE(removed.ok()) << removed.message();
  EXPECT_EQ(*removed, 1u);
  AccessStore after = access_read_store(env.store());
  ASSERT_EQ(after.links.size(), 2u);
  EXPECT_EQ(after.links[0].owner, running.pid());
  ASSERT_EQ(after.passes.size(), 1u);
  EXPECT_EQ(after.passes[0].hash[0], 'b');
  EXPECT_FALSE(fs::exists(support_lock_path(gone)));

  running.end();
  EXPECT_EQ(*access_prune_expired(env.store()), 1u);
  EXPECT_TRUE(access_read_store(env.store()).passes.empty());
}

TEST(AccessPruneExpired, NothingLeftOverTakesNoLockAndWritesNothing) {
  AccessEnv env;
  FakeNow now(1000);
  OwnerProcess running(/*hold_lock=*/true);
  AccessStore s;
  s.links = {link_until(10, '1', running.pid()), link_until(10, '2')};
  seed(env, s);
  ino_t before = env.inode();
  EXPECT_EQ(*access_prune_expired(env.store()), 0u);
  EXPECT_EQ(env.inode(), before);
  EXPECT_FALSE(fs::exists(env.config() / "access.lock"));
  EXPECT_EQ(access_read_store(env.store()).links.size(), 2u);  // even the lapsed one stays until a change
}

TEST(SupportOwnerAlive, NeedsARunningProcessThatHoldsItsLock) {
  AccessEnv env;
  OwnerProcess holding(/*hold_lock=*/true);
  OwnerProcess not_holding(/*hold_lock=*/false);  // an unrelated process that took a reused id
  EXPECT_TRUE(support_owner_alive(holding.pid()));
  EXPECT_TRUE(fs::exists(support_lock_path(holding.pid())));
  EXPECT_FALSE(support_owner_alive(not_holding.pid()));
  EXPECT_FALSE(fs::exists(support_lock_path(not_holding.pid())));
  EXPECT_FALSE(support_owner_alive(ended_pid()));
  EXPECT_TRUE(support_owner_alive(static_cast<uint32_t>(::getpid())));
}

}  // namespace
}  // namespace quelt
