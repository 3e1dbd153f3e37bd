// One congestion window for datagrams and streams: on a slow link, with the
// datagram queue never empty, a small stream still goes through.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "testing/netns.h"
#include "webtransport/wt_test_fixture.h"

namespace quelt::wt {
namespace {

using namespace std::chrono_literals;

bool run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Loopback in a namespace of the test's own, held to 2 Mbit/s: the sender's
// window fills and its datagrams queue.
class SlowLink : public WebTransportTest {
 protected:
  void SetUp() override {
    if (auto why = quelt::testing::enter_test_netns()) GTEST_SKIP() << *why;
    if (!run_program({"tc", "qdisc", "replace", "dev", "lo", "root", "tbf", "rate", "2mbit", "burst", "16kb", "latency",
                      "50ms"})) {
      GTEST_SKIP() << "tc can't shape loopback here";
    }
    WebTransportTest::SetUp();
  }
};

struct Flow {
  std::atomic<bool> stop = false;
  std::atomic<size_t> full = 0;
};

// Sends datagrams as fast as the queue takes them, and a while in, one small
// stream.
Task<void> datagrams_and_a_stream(Session s, std::shared_ptr<Flow> flow) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer pause(ex);
  const std::vector<uint8_t> payload(1000, 0x5a);
  const auto start = std::chrono::steady_clock::now();
  bool streamed = false;
  while (!flow->stop) {
    if (auto sent = s.send_datagram(payload); !sent) {
      if (!datagram_queue_full(sent.error())) co_return;
      ++flow->full;
      pause.expires_after(1ms);
      co_await pause.async_wait(asio::use_awaitable);
    }
    if (!streamed && std::chrono::steady_clock::now() - start > 1s) {
      streamed = true;
      auto u = co_await s.open_uni();
      if (!u) co_return;
      (void)co_await u->write(bytes("a small file"));
      (void)co_await u->finish();
    }
  }
}

TEST_F(SlowLink, AStreamGoesThroughBesideDatagramsThatFillTheWindow) {
  auto flow = std::make_shared<Flow>();
  auto ep = bind();
  ASSERT_TRUE(ep.ok()) << ep.message();
  asio::co_spawn(io_, serve_each(*ep, [flow](Session s) { return datagrams_and_a_stream(s, flow); }), asio::detached);

  auto got = run(
      [](asio::io_context& io, ClientConfig c) -> Task<std::string> {
        auto s = co_await connect(io, c);
        if (!s) co_return "no session: " + s.message();
        auto ex = co_await asio::this_coro::executor;
        // The datagrams are read and let go, as a viewer does.
        asio::co_spawn(
            ex,
            [](Session s) -> Task<void> {
              while (co_await s.recv_datagram()) {
              }
            }(*s),
            asio::detached);
        auto u = co_await s->accept_uni();
        if (!u) co_return "no stream: " + u.message();
        auto text = co_await testing::read_all(std::move(*u));
        s->close(0, "done");
        co_return text ? *text : "unread: " + text.message();
      }(io_, client(ep->port())),
      60s);
  flow->stop = true;
  EXPECT_EQ(got, "a small file");
  // The window was full: the queue turned datagrams away meanwhile.
  EXPECT_GT(flow->full.load(), 0u);
}

}  // namespace
}  // namespace quelt::wt
