// Datagrams that fill the window, and then the whole flight lost, or all of
// its acknowledgements: the connection must probe for them and go on, as it
// does for stream data.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <cstring>

#include "testing/lossy_link.h"
#include "webtransport/wt_test_fixture.h"

namespace quelt::wt {
namespace {

using Clock = std::chrono::steady_clock;

// Sends numbered datagrams as fast as the queue takes them, after the
// client's first datagram, until the session ends.
Task<void> send_flat_out(Session s) {
  auto go = co_await s.recv_datagram();
  if (!go) co_return;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer pause(ex);
  std::vector<uint8_t> d(std::min<size_t>(1100, s.max_datagram_size().value_or(0)), 0x5a);
  for (uint32_t i = 0; d.size() >= sizeof i; ++i) {
    std::memcpy(d.data(), &i, sizeof i);
    while (s.datagram_queue_free() == 0) {
      pause.expires_after(std::chrono::milliseconds(1));
      co_await pause.async_wait(asio::use_awaitable);
    }
    if (!s.send_datagram(d)) co_return;
  }
}

// Counts what arrives until the session ends.
Task<void> count_arrivals(Session s, std::shared_ptr<std::atomic<uint64_t>> n) {
  for (;;) {
    auto d = co_await s.recv_datagram();
    if (!d) co_return;
    n->fetch_add(1);
  }
}

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_F(WebTransportTest, DatagramsGoOnAfterAWindowOrItsAcknowledgementsWereLost) {
  auto ep = bind();
  ASSERT_TRUE(ep.ok()) << ep.message();
  asio::co_spawn(io_, serve_each(*ep, send_flat_out), asio::detached);
  quelt::testing::LossyLink link(ep->port(), std::chrono::milliseconds(5));
  ASSERT_TRUE(link.ok());

  auto session = run(open_session(io_, client(link.port())));
  ASSERT_TRUE(session.ok()) << session.error;
  Session s = session.session;
  auto arrived = std::make_shared<std::atomic<uint64_t>>(0);
  asio::co_spawn(io_, count_arrivals(s, arrived), asio::detached);
  ASSERT_TRUE(s.send_datagram(std::vector<uint8_t>{1}).ok());
  ASSERT_TRUE(wait_for([&] { return *arrived > 500; }, std::chrono::seconds(20))) << "the datagrams never flowed";

  // Several times over, since a window's end may fall on a packet that
  // carries stream data by chance. Whatever the server has in flight when
  // the road goes dark is never acknowledged: in turn, every packet back
  // (the acknowledgements) or every large one out (the flight itself).
  for (int round = 0; round < 6; ++round) {
    const bool acks = round % 2 == 0;
    if (acks) {
      link.drop_to_host_for(std::chrono::milliseconds(300));
    } else {
      link.drop_next_large_for(std::chrono::milliseconds(300));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const uint64_t before = *arrived;
    EXPECT_TRUE(wait_for([&] { return *arrived > before + 200; }, std::chrono::seconds(20)))
        << "round " << round << (acks ? ", acknowledgements lost: " : ", flight lost: ") << (*arrived - before)
        << " datagrams after the road came back";
    if (::testing::Test::HasFailure()) break;
  }
  s.close(0, "");
}

}  // namespace
}  // namespace quelt::wt
