#include "base/runtime.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>

#include "testing/log_capture.h"

namespace quelt {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

double process_cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const auto tv = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return tv(ru.ru_utime) + tv(ru.ru_stime);
}

// Two strands passing a count back and forth: every hand-off is short, so
// the threads keep waiting by polling while it runs.
struct PingPong {
  explicit PingPong(asio::io_context& io) : a(asio::make_strand(io)), b(asio::make_strand(io)) {}
  void hit(bool on_a, int left) {
    if (left == 0) {
      done.set_value();
      return;
    }
    ++hits;
    asio::post(on_a ? b : a, [this, on_a, left] { hit(!on_a, left - 1); });
  }
  asio::strand<asio::io_context::executor_type> a, b;
  std::atomic<int> hits{0};
  std::promise<void> done;
};

TEST(Runtime, AHandlerThatThrowsFailsAloneAndTheWorkersGoOn) {
  testing::LogCapture log;
  auto rt = Runtime::build(1);
  ASSERT_TRUE(rt);
  auto& io = (*rt)->context();
  // What std::thread throws when the system has no thread to give.
  asio::post(io, [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); });
  std::promise<void> after;
  asio::post(io, [&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_NE(log.text().find("warning a task failed: "), std::string::npos) << log.text();
}

TEST(Runtime, RunsChainsOfHandOffsAndTimersWhileItsThreadsPoll) {
  auto rt = Runtime::build(4);
  ASSERT_TRUE(rt);
  auto& io = (*rt)->context();
  PingPong pp(io);
  // A timer set in the middle of the chain fires on time although no thread
  // sleeps on the sockets.
  asio::steady_timer timer(io);
  std::promise<std::chrono::steady_clock::time_point> fired;
  const auto armed = std::chrono::steady_clock::now();
  timer.expires_after(5ms);
  timer.async_wait([&](const boost::system::error_code& ec) {
    if (!ec) fired.set_value(std::chrono::steady_clock::now());
  });
  asio::post(pp.a, [&] { pp.hit(true, 200000); });
  auto fire = fired.get_future();
  ASSERT_EQ(fire.wait_for(5s), std::future_status::ready);
  EXPECT_LT(fire.get() - armed, 500ms);
  ASSERT_EQ(pp.done.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_EQ(pp.hits.load(), 200000);
}

// Handlers that wait, each for the next one posted after it: every one
// needs a thread of its own, though only one thread looks for work while
// the others sleep.
TEST(Runtime, HandlersThatWaitForLaterOnesGetThreadsOfTheirOwn) {
  auto rt = Runtime::build(4);
  ASSERT_TRUE(rt);
  auto& io = (*rt)->context();
  constexpr int kChain = 3;
  std::promise<void> released[kChain];
  std::promise<bool> finished[kChain];
  for (int i = 0; i < kChain; ++i) {
    asio::post(io, [&, i] {
      const bool ok = i == kChain - 1 || released[i + 1].get_future().wait_for(20s) == std::future_status::ready;
      released[i].set_value();
      finished[i].set_value(ok);
    });
    // The next one is queued once this one holds its thread.
    std::this_thread::sleep_for(5ms);
  }
  for (int i = 0; i < kChain; ++i) {
    auto f = finished[i].get_future();
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready) << "handler " << i;
    EXPECT_TRUE(f.get()) << "handler " << i << " waited in vain";
  }
}

// Work queued faster than one thread runs it spreads over the others.
TEST(Runtime, WorkThatPilesUpIsSharedBySeveralThreads) {
  auto rt = Runtime::build(4);
  ASSERT_TRUE(rt);
  auto& io = (*rt)->context();
  constexpr int kJobs = 16;
  std::atomic<int> running{0}, most{0}, done{0};
  std::promise<void> all;
  for (int i = 0; i < kJobs; ++i)
    asio::post(io, [&] {
      const int now = ++running;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      // Busy, as a handler that computes: no sleep gives the thread away.
      const auto until = std::chrono::steady_clock::now() + 20ms;
      while (std::chrono::steady_clock::now() < until) {
      }
      --running;
      if (++done == kJobs) all.set_value();
    });
  ASSERT_EQ(all.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_GE(most.load(), 2);
}

TEST(Runtime, AnIdleRuntimeSleepsAndStopsPromptlyWhileBusy) {
  auto rt = Runtime::build(4);
  ASSERT_TRUE(rt);
  auto& io = (*rt)->context();
  {
    PingPong pp(io);
    asio::post(pp.a, [&] { pp.hit(true, 20000); });
    ASSERT_EQ(pp.done.get_future().wait_for(60s), std::future_status::ready);
  }
  // Right after the last hand-off every thread goes to sleep: a quarter of a
  // second of nothing costs next to no processor time.
  const double before = process_cpu_seconds();
  std::this_thread::sleep_for(250ms);
  EXPECT_LT(process_cpu_seconds() - before, 0.02);

  // Stopping while the threads poll: the destructor joins them at once.
  // (Plain posts: a strand must not outlive its runtime.)
  struct Endless {
    asio::io_context& io;
    std::atomic<int>& hits;
    void operator()() const {
      ++hits;
      asio::post(io, Endless{io, hits});
    }
  };
  std::atomic<int> hits{0};
  asio::post(io, Endless{io, hits});
  asio::post(io, Endless{io, hits});
  std::this_thread::sleep_for(20ms);
  const auto start = std::chrono::steady_clock::now();
  rt->reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_GT(hits.load(), 0);
}

}  // namespace
}  // namespace quelt
