#include "base/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "base/blocking_pool.h"
#include "testing/log_capture.h"
#include "testing/run_awaitable.h"

// Work handed to the header's run_blocking: a type with linkage, as the
// frame its template makes of it needs in a unity unit.
namespace quelt::task_group_work {
struct HoldUntilReleased {
  std::shared_ptr<std::atomic<bool>> working, released;
  int operator()() const {
    working->store(true);
    while (!released->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
  }
};
}  // namespace quelt::task_group_work

namespace quelt {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// An io_context on threads of the test's own, stopped when it goes.
struct Loop {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread a{[this] { io.run(); }}, b{[this] { io.run(); }};
  ~Loop() {
    work.reset();
    io.stop();
    a.join();
    b.join();
  }
};

asio::awaitable<void> sleep_then(std::chrono::milliseconds d, std::shared_ptr<std::atomic<bool>> woke) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
  woke->store(true);
}

asio::awaitable<void> throws(const char* text) {
  co_await asio::this_coro::executor;
  throw std::runtime_error(text);
}

TEST(TaskGroup, JoinWaitsForEveryTaskAndATaskExceptionIsLoggedWithItsText) {
  Loop loop;
  quelt::testing::LogCapture log;
  const size_t before = task_groups_running();
  TaskGroup group(loop.io.get_executor());
  auto woke = std::make_shared<std::atomic<bool>>(false);
  group.spawn(sleep_then(200ms, woke));
  group.spawn(throws("the disk went away"));
  EXPECT_GE(task_groups_running(), before + 1);
  ASSERT_TRUE(quelt::testing::run_awaitable(
      loop.io,
      [](TaskGroup& g) -> asio::awaitable<bool> {
        co_await g.join();
        co_return true;
      }(group),
      10s));
  // The failing task ended only itself; the other one ran to its end.
  EXPECT_TRUE(woke->load());
  EXPECT_EQ(group.running(), 0u);
  EXPECT_EQ(task_groups_running(), before);
  EXPECT_NE(log.text().find("task failed: the disk went away"), std::string::npos) << log.text();
}

// Runs `body` on `ex` (as a session runs its group's calls on its strand)
// and waits for it.
template <class F>
void on(asio::any_io_executor ex, F body) {
  auto done = asio::co_spawn(ex, body(), asio::use_future);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  done.get();
}

TEST(TaskGroup, EndCutsShortTheWaitsOfTasksUntilEndAndStartsNoneAfter) {
  // The blocking work answers its waiter's executor after the test, so that
  // executor stays, as a session's runtime does.
  static Loop& loop = *new Loop;
  quelt::testing::LogCapture log;
  const asio::any_io_executor strand = asio::make_strand(loop.io);
  TaskGroup group(strand);
  auto clock_waiter = std::make_shared<std::atomic<bool>>(false);
  auto late = std::make_shared<std::atomic<bool>>(false);
  // A task that waits on the host: its blocking work goes on alone.
  auto working = std::make_shared<std::atomic<bool>>(false);
  auto released = std::make_shared<std::atomic<bool>>(false);
  auto blocking_done = std::make_shared<std::atomic<bool>>(false);
  on(strand, [&]() -> asio::awaitable<void> {
    group.spawn_until_end(sleep_then(1h, clock_waiter));
    group.spawn_until_end([](std::shared_ptr<std::atomic<bool>> working, std::shared_ptr<std::atomic<bool>> released,
                             std::shared_ptr<std::atomic<bool>> done) -> asio::awaitable<void> {
      auto work = run_blocking(task_group_work::HoldUntilReleased{working, released});
      (void)co_await std::move(work);
      done->store(true);
    }(working, released, blocking_done));
    co_return;
  });
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!working->load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(working->load());
  EXPECT_EQ(group.running(), 2u);

  const auto started = std::chrono::steady_clock::now();
  on(strand, [&]() -> asio::awaitable<void> {
    group.end();
    group.spawn_until_end(sleep_then(0ms, late));
    co_return;
  });
  on(strand, [&]() -> asio::awaitable<void> { co_await group.join(); });
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(clock_waiter->load());
  // The waiter went on at once, without the blocking work's value.
  EXPECT_TRUE(blocking_done->load());
  EXPECT_FALSE(late->load());
  EXPECT_EQ(group.running(), 0u);
  // A cancelled wait is the normal end of such a task, not a failure.
  EXPECT_EQ(log.text().find("task failed"), std::string::npos) << log.text();
  released->store(true);
}

// A session that ends in the same turn as it started a task: the task is
// cut short before its first wait, and the process goes on.
TEST(TaskGroup, EndRightAfterTheStartOfATask) {
  Loop loop;
  quelt::testing::LogCapture log;
  const asio::any_io_executor strand = asio::make_strand(loop.io);
  for (int i = 0; i < 20; ++i) {
    TaskGroup group(strand);
    auto woke = std::make_shared<std::atomic<bool>>(false);
    on(strand, [&]() -> asio::awaitable<void> {
      group.spawn_until_end(sleep_then(1h, woke));
      group.end();
      co_return;
    });
    on(strand, [&]() -> asio::awaitable<void> { co_await group.join(); });
    EXPECT_FALSE(woke->load());
    EXPECT_EQ(group.running(), 0u);
  }
  EXPECT_EQ(log.text().find("task failed"), std::string::npos) << log.text();
}

// A host stopped while it still starts its tasks: end() on one thread while
// another spawns. Each task is told to end and none is left waiting.
TEST(TaskGroup, EndFromAnotherThreadWhileTasksAreSpawned) {
  Loop loop;
  for (int round = 0; round < 200; ++round) {
    TaskGroup group(loop.io.get_executor());
    auto woke = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> go{false};
    std::thread spawner([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 20; ++i) group.spawn_until_end(sleep_then(1h, woke));
    });
    go.store(true);
    group.end();
    spawner.join();
    on(loop.io.get_executor(), [&]() -> asio::awaitable<void> { co_await group.join(); });
    EXPECT_EQ(group.running(), 0u);
    EXPECT_FALSE(woke->load());
  }
}

// The same with two threads spawning on a loop of two: a task's wait may be
// starting on one thread as end() tells it on another.
TEST(TaskGroup, EndWhileTwoThreadsSpawnOnALoopOfTwo) {
  Loop loop;
  for (int round = 0; round < 200; ++round) {
    TaskGroup group(loop.io.get_executor());
    auto woke = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> go{false};
    auto spawn = [&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 40; ++i) group.spawn_until_end(sleep_then(1h, woke));
    };
    std::thread one(spawn), two(spawn);
    go.store(true);
    std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 50));
    group.end();
    one.join();
    two.join();
    on(loop.io.get_executor(), [&]() -> asio::awaitable<void> { co_await group.join(); });
    EXPECT_EQ(group.running(), 0u);
    EXPECT_FALSE(woke->load());
  }
}

}  // namespace
}  // namespace quelt
