#include "base/thread_owner.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

namespace quelt {
namespace {

using namespace std::chrono_literals;

size_t process_threads() {
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

// Waits for `done` with a generous deadline, never a tight time.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(ThreadOwner, TheStopEndsWaitsAndJoinsEveryThread) {
  const size_t before = process_threads();
  ThreadOwner owner;
  std::atomic<int> passes{0};
  std::mutex mu;
  std::string name;
  for (int i = 0; i < 3; ++i) {
    owner.start("quelt-owntest", [&](const ThreadStop& stop) {
      char buf[16] = {};
      pthread_getname_np(pthread_self(), buf, sizeof buf);
      {
        std::lock_guard lock(mu);
        name = buf;
      }
      // A wait far longer than any test: only the stop ends it.
      while (stop.wait_for(std::chrono::hours(1))) ++passes;
      EXPECT_TRUE(stop.stopped());
      EXPECT_TRUE(stop.flag().load());
    });
  }
  EXPECT_EQ(owner.running(), 3u);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(owner.stop(60s).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(owner.running(), 0u);
  EXPECT_EQ(passes.load(), 0);
  EXPECT_EQ(name, "quelt-owntest");
  EXPECT_TRUE(eventually([&] { return process_threads() <= before; }));
}

TEST(ThreadOwner, AThreadDeafToTheStopIsNamedAfterTheDeadline) {
  ThreadOwner owner;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  owner.start("quelt-deaf", [&](const ThreadStop&) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
  });
  owner.start("quelt-heeds", [](const ThreadStop& stop) { stop.wait_for(std::chrono::hours(1)); });
  EXPECT_EQ(owner.stop(50ms), std::vector<std::string>{"quelt-deaf"});
  EXPECT_EQ(owner.running(), 1u);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(owner.stop(60s).empty());
  EXPECT_EQ(owner.running(), 0u);
}

TEST(ThreadOwner, TheWakeEndsAWaitOfTheThreadsOwn) {
  ThreadOwner owner;
  struct Queue {
    std::mutex mu;
    std::condition_variable cv;
    int jobs = 0;
  };
  auto q = std::make_shared<Queue>();
  std::atomic<bool> ended{false};
  owner.start(
      "quelt-queue",
      [q, &ended](const ThreadStop& stop) {
        std::unique_lock lock(q->mu);
        q->cv.wait(lock, [&] { return q->jobs > 0 || stop.stopped(); });
        ended = true;
      },
      [q] {
        std::lock_guard lock(q->mu);
        q->cv.notify_all();
      });
  EXPECT_TRUE(owner.stop(60s).empty());
  EXPECT_TRUE(ended.load());
}

TEST(ThreadOwner, ThreadsThatEndByThemselvesAreJoinedByTheNextStart) {
  ThreadOwner owner;
  const size_t before = process_threads();
  for (int i = 0; i < 300; ++i) {
    owner.start("quelt-short", [](const ThreadStop&) {});
    // The one before had ended, so this start joined it: soon at most this
    // one is alive (a joined thread may still count while the kernel ends it).
    ASSERT_TRUE(eventually([&] { return process_threads() <= before + 1; }));
    ASSERT_TRUE(eventually([&] { return owner.running() == 0; }));
  }
  ASSERT_TRUE(eventually([&] { return owner.running() == 0; }));
  EXPECT_TRUE(owner.stop(60s).empty());
  EXPECT_TRUE(eventually([&] { return process_threads() <= before; }));
}

// The last hold on an owner may be what one of its threads carries: dropped
// there, the owner lets that thread end on its own rather than join itself.
TEST(ThreadOwner, AnOwnerDroppedByItsOwnThreadEnds) {
  auto owner = std::make_shared<ThreadOwner>();
  std::atomic<bool> dropped{false};
  struct Drop {
    std::shared_ptr<ThreadOwner> owner;
    std::atomic<bool>* dropped;
    Drop(std::shared_ptr<ThreadOwner> o, std::atomic<bool>* d) : owner(std::move(o)), dropped(d) {}
    Drop(Drop&& other) noexcept : owner(std::move(other.owner)), dropped(other.dropped) {}
    ~Drop() {
      if (!owner) return;
      owner.reset();
      *dropped = true;
    }
  };
  owner->start("quelt-drops", [drop = Drop(owner, &dropped)](const ThreadStop&) {});
  owner.reset();
  EXPECT_TRUE(eventually([&] { return dropped.load(); }));
}

// One host's services own their threads; the host's stop ends them too.
TEST(ThreadOwner, AnAdoptedOwnerStopsWithItsParent) {
  // An owner with one thread that waits for its stop, and whether it ended.
  auto child_with_thread = [](std::atomic<bool>& ended) {
    auto child = std::make_shared<ThreadOwner>();
    child->start("quelt-child", [&ended](const ThreadStop& stop) {
      while (stop.wait_for(60s)) {
      }
      ended = true;
    });
    return child;
  };
  ThreadOwner parent;
  std::atomic<bool> ended{false}, late_ended{false};
  auto child = child_with_thread(ended);
  parent.adopt(child);
  EXPECT_TRUE(parent.stop(60s).empty());
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(child->running(), 0u);

  // Adopted after the stop: told at once.
  auto late = child_with_thread(late_ended);
  parent.adopt(late);
  EXPECT_TRUE(eventually([&] { return late_ended.load(); }));
}

TEST(ThreadOwner, AThreadStartedAfterTheStopFindsItselfStopped) {
  ThreadOwner owner;
  EXPECT_FALSE(owner.stopping());
  EXPECT_TRUE(owner.stop(1s).empty());
  EXPECT_TRUE(owner.stopping());
  std::atomic<bool> saw{false};
  owner.start("quelt-late",
              [&](const ThreadStop& stop) { saw = stop.stopped() && !stop.wait_for(std::chrono::hours(1)); });
  // Its wake comes at once: a wait of its own ends too.
  auto woken = std::make_shared<std::atomic<bool>>(false);
  owner.start(
      "quelt-late-own",
      [woken](const ThreadStop&) {
        while (!woken->load()) std::this_thread::sleep_for(1ms);
      },
      [woken] { woken->store(true); });
  EXPECT_TRUE(owner.stop(60s).empty());
  EXPECT_TRUE(saw.load());
  EXPECT_TRUE(woken->load());
}

// A child of fork has none of the parent's threads: it neither joins them
// nor waits for them, and owns threads of its own.
TEST(ThreadOwner, AForkedChildStartsAfresh) {
  ThreadOwner owner;
  const size_t before = process_threads();
  owner.start("quelt-parent", [](const ThreadStop& stop) { stop.wait_for(std::chrono::hours(1)); });
  // Ended but not joined at the fork; gone from the system first, so that
  // the fork finds it holding nothing.
  owner.start("quelt-ended", [](const ThreadStop&) {});
  ASSERT_TRUE(eventually([&] { return owner.running() == 1 && process_threads() == before + 1; }));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (owner.running() != 0) ::_exit(2);
    std::atomic<bool> ran{false};
    owner.start("quelt-child", [&](const ThreadStop& stop) {
      ran = true;
      stop.wait_for(std::chrono::hours(1));
    });
    if (!owner.stop(std::chrono::seconds(60)).empty()) ::_exit(3);
    ::_exit(ran.load() ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(owner.running(), 1u);
  EXPECT_TRUE(owner.stop(60s).empty());
}

// A process that exits with the host's threads still running (as a test
// or a tool that never stops them does) stops them first: they don't go on
// into the statics its exit destroys, the logger among them.
TEST(ThreadOwner, TheProcessExitStopsTheHostsThreadsBeforeItsStatics) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    const int out = fds[1];
    std::atomic<bool> started{false};
    host_threads().start("quelt-late", [out, &started](const ThreadStop& stop) {
      started = true;
      while (stop.wait_for(std::chrono::milliseconds(1))) spdlog::debug("still here");
      spdlog::debug("told to stop");
      (void)!::write(out, "stopped", 7);
    });
    while (!started) std::this_thread::yield();
    std::exit(0);
  }
  ::close(fds[1]);
  std::string said;
  char buf[16];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(said, "stopped");
}

TEST(ThreadOwner, AnErrorEndsOnlyItsThread) {
  ThreadOwner owner;
  owner.start("quelt-throws", [](const ThreadStop&) { throw std::runtime_error("broken"); });
  std::atomic<bool> ran{false};
  owner.start("quelt-fine", [&](const ThreadStop& stop) {
    ran = true;
    stop.wait_for(std::chrono::hours(1));
  });
  ASSERT_TRUE(eventually([&] { return owner.running() == 1 && ran.load(); }));
  EXPECT_TRUE(owner.stop(60s).empty());
}

}  // namespace
}  // namespace quelt
