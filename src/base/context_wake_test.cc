#include "base/context_wake.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

namespace quelt {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// What a closing broadcast does in its destructor: ring the wake-up.
struct RingsWhenGone {
  std::shared_ptr<ContextWake> wake;
  ~RingsWhenGone() { wake->notify(); }
};

TEST(ContextWake, ARingWakesTheWaiterAndOneIsKept) {
  asio::io_context io;
  auto wake = std::make_shared<ContextWake>(io.get_executor());
  int woken = 0;
  asio::co_spawn(
      io,
      [](std::shared_ptr<ContextWake> w, int& n) -> asio::awaitable<void> {
        for (int i = 0; i < 2; ++i) {
          co_await w->wait_for(60s);
          ++n;
        }
      }(wake, woken),
      asio::detached);
  wake->notify();  // before anyone waits: kept
  io.run_for(200ms);
  EXPECT_EQ(woken, 1);
  std::thread([&] { wake->notify(); }).join();
  io.run_for(200ms);
  EXPECT_EQ(woken, 2);
  // Unrung, the limit ends the wait.
  const auto t0 = std::chrono::steady_clock::now();
  asio::co_spawn(io, wake->wait_for(50ms), asio::detached);
  io.restart();
  io.run();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms);
}

// A task waits; another task's frame rings as the context shuts down and
// destroys it. The ring must do nothing rather than complete a waiter the
// shutdown took away.
TEST(ContextWake, ARingDuringTheContextsShutdownIsHarmless) {
  for (int round = 0; round < 50; ++round) {
    auto io = std::make_unique<asio::io_context>();
    auto wake = std::make_shared<ContextWake>(io->get_executor());
    bool waiting = false;
    asio::co_spawn(
        *io,
        [](std::shared_ptr<ContextWake> w, bool& at) -> asio::awaitable<void> {
          at = true;
          co_await w->wait_for(3600s);
          at = false;
        }(wake, waiting),
        asio::detached);
    asio::co_spawn(
        *io,
        [](std::shared_ptr<ContextWake> w) -> asio::awaitable<void> {
          RingsWhenGone ring{std::move(w)};
          asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
          co_await forever.async_wait(asio::use_awaitable);
        }(wake),
        asio::detached);
    io->run_for(20ms);
    ASSERT_TRUE(waiting) << round;  // the receiver the shutdown takes away
    io.reset();                     // both frames go with the context
    EXPECT_TRUE(waiting) << round;  // never woken into a context that is gone
    wake->notify();
  }
}

}  // namespace
}  // namespace quelt
