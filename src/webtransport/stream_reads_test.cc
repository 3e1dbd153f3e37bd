// Stream reads against a real peer: whichever way a reader takes the bytes
// (exact reads that lend their buffer while they wait, whole buffers handed
// out, partial reads), it gets every byte once and in order across packet
// boundaries, the end only after the last byte, and a reset as an error.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "testing/noise.h"
#include "webtransport/webtransport.h"
#include "webtransport/wt_test_fixture.h"

namespace quelt::wt {
namespace {

std::vector<uint8_t> pattern(size_t n, uint32_t seed) { return quelt::testing::noise_bytes(n, seed); }

// One read of a plan: exactly n bytes, or up to n as they come.
struct Read {
  bool exact;
  size_t n;
};

struct Plan {
  const char* name;
  size_t size;              // bytes the writer sends, then its end
  size_t write_size;        // the writer's piece size
  std::vector<Read> reads;  // repeated until the stream ends
};

// Reads the stream by the plan to its end; the bytes, then "|fin" or "|" and
// the error.
Task<std::string> read_by(RecvStream r, const Plan* plan, std::shared_ptr<std::vector<uint8_t>> got) {
  for (size_t i = 0;; ++i) {
    const Read& step = plan->reads[i % plan->reads.size()];
    const size_t left = plan->size - got->size();
    if (step.exact && left > 0) {
      auto b = co_await r.read_exact(std::min(step.n, left));
      if (!b) co_return "|" + b.message();
      got->insert(got->end(), b->begin(), b->end());
      continue;
    }
    auto c = co_await r.read_some(step.n);
    if (!c) co_return "|" + c.message();
    if (c->bytes.size() > step.n) co_return "|a read of " + std::to_string(step.n) + " gave more";
    got->insert(got->end(), c->bytes.begin(), c->bytes.end());
    if (c->fin) {
      // The end comes once: a read past it finds no more bytes.
      auto after = co_await r.read_exact(1);
      co_return after ? std::string("|a byte past the end") : "|fin";
    }
  }
}

TEST_F(WebTransportTest, ReadersGetEveryByteInOrderWhicheverWayTheyRead) {
  const auto plans = std::make_shared<const std::vector<Plan>>(std::vector<Plan>{
      {"exact reads larger than the window", 9 << 20, 64 << 10, {{true, 5 << 20}}},
      {"exact reads across packet boundaries", 3 << 20, 7777, {{true, 1}, {true, 1399}, {true, 65537}, {true, 300001}}},
      {"whole buffers handed out", 2 << 20, 4096, {{false, 1 << 30}}},
      {"partial reads", 1 << 20, 100000, {{false, 1000}, {false, 64 << 10}}},
      {"exact and partial mixed", 2 << 20, 1200, {{true, 4097}, {false, 3}, {true, 200000}, {false, 1 << 20}}},
      {"end right after an exact read", 65536, 65536, {{true, 65536}, {false, 10}}},
  });
  auto ep = bind();
  ASSERT_TRUE(ep.ok());
  struct Outcome {
    std::shared_ptr<std::vector<uint8_t>> got = std::make_shared<std::vector<uint8_t>>();
    std::promise<std::string> end;
  };
  auto outcomes = std::make_shared<std::vector<Outcome>>(plans->size());
  asio::co_spawn(io_,
                 serve_each(*ep,
                            [plans, outcomes](Session s) -> Task<void> {
                              for (size_t i = 0; i < plans->size(); ++i) {
                                auto r = co_await s.accept_uni();
                                if (!r) co_return;
                                auto& o = (*outcomes)[i];
                                o.end.set_value(co_await read_by(*r, &(*plans)[i], o.got));
                              }
                            }),
                 asio::detached);
  auto connected = run(open_session(io_, client(ep->port())));
  ASSERT_TRUE(connected.ok()) << connected.error;
  Session client_session = connected.session;
  for (size_t i = 0; i < plans->size(); ++i) {
    const Plan& plan = (*plans)[i];
    SCOPED_TRACE(plan.name);
    const auto data = pattern(plan.size, uint32_t(i));
    const std::string sent = run([](Session s, const std::vector<uint8_t>* data, size_t piece) -> Task<std::string> {
      auto w = co_await s.open_uni();
      if (!w) co_return w.message();
      for (size_t off = 0; off < data->size(); off += piece) {
        const size_t n = std::min(piece, data->size() - off);
        if (auto r = co_await w->write(std::span<const uint8_t>(data->data() + off, n)); !r) co_return r.message();
      }
      auto f = co_await w->finish();
      co_return f ? "" : f.message();
    }(client_session, &data, plan.write_size));
    ASSERT_EQ(sent, "");
    auto end = (*outcomes)[i].end.get_future();
    ASSERT_EQ(end.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(end.get(), "|fin");
    const auto& got = *(*outcomes)[i].got;
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "bytes differ from the first at "
                             << (std::mismatch(got.begin(), got.end(), data.begin()).first - got.begin());
  }
  client_session.close(0, "");
}

// A reset while a reader waits for more: what came before the reader's
// answer arrived whole, and the waiting read ends with the peer's code.
TEST_F(WebTransportTest, ResetEndsAReadThatWaitsForMore) {
  auto ep = bind();
  ASSERT_TRUE(ep.ok());
  const auto first = std::make_shared<const std::vector<uint8_t>>(pattern(300000, 11));
  auto result = std::make_shared<std::promise<std::string>>();
  asio::co_spawn(io_,
                 serve_each(*ep,
                            [first, result](Session s) -> Task<void> {
                              auto bs = co_await s.accept_bidi();
                              if (!bs) co_return;
                              auto head = co_await bs->recv.read_exact(first->size());
                              const uint8_t ok = head && *head == *first ? 'k' : 'x';
                              (void)co_await bs->send.write(std::span<const uint8_t>(&ok, 1));
                              // More than the peer sends before its reset.
                              auto rest = co_await bs->recv.read_exact(4 << 20);
                              result->set_value(std::string(1, char(ok)) + "|" +
                                                (rest ? std::string("whole") : rest.message()) + "|" +
                                                std::to_string(bs->recv.reset_code().value_or(0)));
                            }),
                 asio::detached);
  auto connected = run(open_session(io_, client(ep->port())));
  ASSERT_TRUE(connected.ok()) << connected.error;
  const std::string answer =
      run([](asio::io_context& io, Session s, const std::vector<uint8_t>* first) -> Task<std::string> {
        auto bs = co_await s.open_bidi();
        if (!bs) co_return bs.message();
        (void)co_await bs->send.write(*first);
        auto ok = co_await bs->recv.read_exact(1);
        if (!ok) co_return ok.message();
        // Part of what the reader waits for, then the reset once it is there.
        (void)co_await bs->send.write(pattern(200000, 12));
        asio::steady_timer t(io);
        t.expires_after(std::chrono::milliseconds(200));
        co_await t.async_wait(asio::use_awaitable);
        bs->send.reset(9);
        co_return std::string(1, char((*ok)[0]));
      }(io_, connected.session, first.get()));
  EXPECT_EQ(answer, "k");
  auto f = result->get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(f.get(), "k|stream reset by the peer (code 9)|9");
  connected.session.close(0, "");
}

// Several peers streaming at once: one read of the endpoint's socket brings
// packets of several connections, each batch goes to its own connection's
// strand, and each connection still gets its own bytes whole and in order.
TEST_F(WebTransportTest, PeersStreamingAtOnceEachGetTheirOwnBytes) {
  constexpr int kPeers = 4;
  constexpr size_t kSize = 3 << 20;
  auto ep = bind();
  ASSERT_TRUE(ep.ok());
  // Each peer names itself in its first byte; the server checks the rest.
  auto results = std::make_shared<std::vector<std::promise<std::string>>>(kPeers);
  asio::co_spawn(io_,
                 serve_each(*ep,
                            [results](Session s) -> Task<void> {
                              auto r = co_await s.accept_uni();
                              if (!r) co_return;
                              auto who = co_await r->read_exact(1);
                              if (!who || (*who)[0] >= kPeers) co_return;
                              const int peer = (*who)[0];
                              auto rest = co_await r->read_exact(kSize);
                              auto end = co_await r->read_some(1);
                              std::string outcome = !rest                                 ? rest.message()
                                                    : *rest != pattern(kSize, 100 + peer) ? "bytes differ"
                                                    : end && end->fin && end->bytes.empty()
                                                        ? "whole"
                                                        : "no end after the last byte";
                              (*results)[peer].set_value(outcome);
                              s.close(0, "done");
                            }),
                 asio::detached);
  std::vector<std::future<std::string>> senders;
  for (int peer = 0; peer < kPeers; ++peer)
    senders.push_back(asio::co_spawn(
        io_,
        [](asio::io_context& io, ClientConfig cfg, int peer) -> Task<std::string> {
          auto s = co_await connect(io, cfg);
          if (!s) co_return s.message();
          auto w = co_await s->open_uni();
          if (!w) co_return w.message();
          const uint8_t who = uint8_t(peer);
          (void)co_await w->write(std::span<const uint8_t>(&who, 1));
          const auto data = pattern(kSize, 100 + uint32_t(peer));
          for (size_t off = 0; off < data.size(); off += 64 << 10)
            if (auto r = co_await w->write(std::span<const uint8_t>(data).subspan(off, 64 << 10)); !r)
              co_return r.message();
          (void)co_await w->finish();
          (void)co_await s->closed();  // the server ends it once it has read everything
          co_return "";
        }(io_, client(ep->port()), peer),
        asio::use_future));
  for (int peer = 0; peer < kPeers; ++peer) {
    auto f = (*results)[peer].get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "peer " << peer;
    EXPECT_EQ(f.get(), "whole") << "peer " << peer;
  }
  for (auto& f : senders) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(f.get(), "");
  }
}

// A client closing its session right after a bulk write: its connection
// ends with the session, but only once the close capsule went out (pacing
// holds it for a turn), or the server sees a dead connection instead of the
// reason.
TEST_F(WebTransportTest, ACloseRightAfterABulkWriteArrivesWithItsReason) {
  auto ep = bind();
  ASSERT_TRUE(ep.ok());
  auto seen = std::make_shared<std::promise<std::string>>();
  asio::co_spawn(io_,
                 serve_each(*ep,
                            [seen](Session s) -> Task<void> {
                              auto c = co_await s.closed();
                              seen->set_value(std::to_string(c.code) + "|" + c.reason + (c.clean ? "" : "|unclean"));
                            }),
                 asio::detached);
  const std::string sent = run([](asio::io_context& io, ClientConfig cfg) -> Task<std::string> {
    auto s = co_await connect(io, cfg);
    if (!s) co_return s.message();
    auto w = co_await s->open_uni();
    if (!w) co_return w.message();
    const auto data = pattern(1 << 20, 5);
    for (size_t off = 0; off < data.size(); off += 64 << 10)
      (void)co_await w->write(std::span<const uint8_t>(data).subspan(off, 64 << 10));
    s->close(5, "bye");
    co_return "";
  }(io_, client(ep->port())));
  ASSERT_EQ(sent, "");
  auto f = seen->get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(f.get(), "5|bye");
}

}  // namespace
}  // namespace quelt::wt
