#include "rtc/async.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <memory>

namespace quelt::rtc {
namespace {

namespace asio = boost::asio;

// The receiver waits for the next item; a sender kept by work the context
// never ran is let go of as the context shuts down, which rings the
// receiver's wake-up. That ring must do nothing rather than complete a
// waiter the shutdown already took away (as a remote link's ticks did).
TEST(AsyncQueue, ASenderLetGoOfDuringTheContextsShutdownIsHarmless) {
  for (int round = 0; round < 50; ++round) {
    auto io = std::make_unique<asio::io_context>();
    auto [sender, receiver] = AsyncQueue<int>::make(io->get_executor());
    bool waiting = false;
    asio::co_spawn(
        *io,
        [](AsyncQueue<int>::Receiver r, bool& w) -> Task<void> {
          w = true;
          (void)co_await r.next();
        }(std::move(receiver), waiting),
        asio::detached);
    io->run_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(waiting);
    // Work left unrun holds the last sender; the context's end destroys it.
    asio::post(*io, [held = std::move(sender)] { (void)held; });
    io.reset();
  }
}

}  // namespace
}  // namespace quelt::rtc
