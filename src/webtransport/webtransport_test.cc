#include "webtransport/webtransport.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "testing/run_awaitable.h"
#include "webtransport/cert.h"
#include "webtransport/counters.h"
#include "webtransport/exchange_testing.h"
#include "webtransport/wt_test_fixture.h"

namespace quelt::wt {
namespace {

TEST_F(WebTransportTest, OwnClientRunsTheWholeExchange) {
  auto seen = std::make_shared<testing::Seen>();
  auto ep = serve(seen);
  const std::string outcome = run([](asio::io_context& io, ClientConfig cfg) -> Task<std::string> {
    auto session = co_await connect(io, cfg);
    if (!session) co_return "connect: " + session.message();
    co_return co_await testing::client_exchange(*session);
  }(io_, client(ep.port())));
  EXPECT_EQ(outcome, "");
  std::lock_guard lock(seen->mu);
  ASSERT_EQ(seen->requests.size(), 1u);
  EXPECT_EQ(seen->requests[0].path, "/echo");
  EXPECT_EQ(seen->requests[0].origin, "https://viewer.test");
  EXPECT_EQ(seen->requests[0].authority, "127.0.0.1:" + std::to_string(ep.port()));
  EXPECT_EQ(seen->requests[0].peer.rfind("127.0.0.1:", 0), 0u);
  EXPECT_EQ(seen->uni, std::vector<std::string>{"client-uni"});
}

TEST_F(WebTransportTest, ClientAnswersRetryWithItsToken) {
  auto seen = std::make_shared<testing::Seen>();
  auto ep = serve(seen, "/echo", true);
  const std::string result = run([](asio::io_context& io, ClientConfig cfg) -> Task<std::string> {
    auto session = co_await connect(io, cfg);
    if (!session) co_return "connect: " + session.message();
    co_return co_await testing::client_exchange(*session);
  }(io_, client(ep.port())));
  EXPECT_EQ(result, "");
  std::lock_guard lock(seen->mu);
  EXPECT_EQ(seen->requests.size(), 1u);
}

TEST_F(WebTransportTest, EndOfStreamIsToldApartFromReset) {
  auto ep = bind();
  ASSERT_TRUE(ep.ok());
  auto results = std::make_shared<std::vector<std::string>>();
  auto done = std::make_shared<std::promise<void>>();
  asio::co_spawn(
      io_,
      serve_each(*ep,
                 [results, done](Session s) -> Task<void> {
                   // First stream: 3 bytes then FIN; read_exact(5) must fail.
                   auto a = co_await s.accept_uni();
                   auto ra = co_await a->read_exact(5);
                   results->push_back(ra ? "ok" : ra.message());
                   // Second: 3 bytes then a reset with code 7.
                   auto b = co_await s.accept_uni();
                   std::string got;
                   for (;;) {
                     auto c = co_await b->read_some(100);
                     if (!c) {
                       results->push_back(got + "|" + c.message() + "|" + std::to_string(b->reset_code().value_or(0)));
                       break;
                     }
                     got.append(c->bytes.begin(), c->bytes.end());
                     if (c->fin) {
                       results->push_back(got + "|fin");
                       break;
                     }
                   }
                   // A read longer than the flow-control window.
                   auto big = co_await s.accept_uni();
                   auto whole = co_await big->read_exact(12 << 20);
                   results->push_back(whole ? std::to_string(whole->size()) : whole.message());
                   // Third: exactly 4 of 6 bytes, then the rest with the end.
                   auto d = co_await s.accept_uni();
                   auto four = co_await d->read_exact(4);
                   auto rest = co_await d->read_some(100);
                   results->push_back(std::string(four->begin(), four->end()) + "+" +
                                      std::string(rest->bytes.begin(), rest->bytes.end()) + (rest->fin ? "|fin" : ""));
                   done->set_value();
                   s.close(0, "done");
                 }),
      asio::detached);

  run([](asio::io_context& io, ClientConfig cfg) -> Task<int> {
    auto s = co_await connect(io, cfg);
    if (!s) co_return 0;
    auto a = co_await s->open_uni();
    (void)co_await a->write(bytes("abc"));
    (void)co_await a->finish();
    auto b = co_await s->open_uni();
    (void)co_await b->write(bytes("xyz"));
    asio::steady_timer t(io);
    t.expires_after(std::chrono::milliseconds(100));
    co_await t.async_wait(asio::use_awaitable);
    b->reset(7);
    auto big = co_await s->open_uni();
    const std::vector<uint8_t> twelve(12 << 20, 7);
    (void)co_await big->write(twelve);
    (void)co_await big->finish();
    auto d = co_await s->open_uni();
    (void)co_await d->write(bytes("123456"));
    (void)co_await d->finish();
    (void)co_await s->closed();  // the server ends it when it has read everything
    co_return 0;
  }(io_, client(ep->port())));
  ASSERT_EQ(done->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(results->size(), 4u);
  EXPECT_EQ((*results)[0], "stream ended after 3 of 5 bytes");
  EXPECT_EQ((*results)[1], "xyz|stream reset by the peer (code 7)|7");
  EXPECT_EQ((*results)[2], std::to_string(12 << 20));
  EXPECT_EQ((*results)[3], "1234+56|fin");
}

TEST_F(WebTransportTest, DatagramLimitsAndCloseFromAnotherThread) {
  auto seen = std::make_shared<testing::Seen>();
  auto ep = serve(seen);
  auto session = run(open_session(io_, client(ep.port())));
  ASSERT_TRUE(session.ok()) << session.error;
  Session s = session.session;
  const auto max = s.max_datagram_size();
  ASSERT_TRUE(max.has_value());
  EXPECT_GT(*max, 1000u);
  EXPECT_LT(*max, 1500u);
  EXPECT_TRUE(s.send_datagram(std::vector<uint8_t>(*max, 1)).ok());
  auto too_big = s.send_datagram(std::vector<uint8_t>(*max + 1, 1));
  ASSERT_FALSE(too_big.ok());
  EXPECT_NE(too_big.message().find("larger than the maximum"), std::string::npos);
  EXPECT_EQ(s.datagram_queue_capacity(), 1024u);
  EXPECT_LE(s.datagram_queue_free(), s.datagram_queue_capacity());
  EXPECT_GT(s.rtt().count(), 0);

  // A read waits; a copy closes the session from a plain thread; the read fails.
  auto pending = asio::co_spawn(
      io_,
      [](Session s) -> Task<std::string> {
        auto r = co_await s.accept_uni();
        co_return r ? "got a stream" : r.message();
      }(s),
      asio::use_future);
  std::thread([copy = s] {
    Session c = copy;
    c.close(5, "from a thread");
  }).join();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(pending.get(), "session closed");
  const SessionClose local = run(s.closed());
  EXPECT_EQ(local.code, 5u);
  EXPECT_TRUE(s.is_closed());
  EXPECT_FALSE(s.send_datagram(bytes("late")).ok());
  // The server saw the code too.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard lock(seen->mu);
      if (seen->sessions_closed == 1) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::lock_guard lock(seen->mu);
  EXPECT_EQ(seen->sessions_closed, 1);
}

TEST_F(WebTransportTest, BurstBeyondTheCongestionWindowArrivesWhole) {
  // Far more datagrams at once than a new connection's congestion window
  // holds: those that the window or pacing holds back wait in the queue
  // (which has room for all of them) instead of being dropped.
  constexpr uint32_t kCount = 600;
  auto ep = bind();
  ASSERT_TRUE(ep.ok()) << ep.message();
  struct Got {
    std::mutex mu;
    std::condition_variable cv;
    std::set<uint32_t> seqs;
  };
  auto got = std::make_shared<Got>();
  asio::co_spawn(io_,
                 serve_each(*ep,
                            [got](Session s) -> Task<void> {
                              for (;;) {
                                auto d = co_await s.recv_datagram();
                                if (!d) co_return;
                                if (d->size() < sizeof(uint32_t)) continue;
                                uint32_t seq = 0;
                                std::memcpy(&seq, d->data(), sizeof seq);
                                std::lock_guard lock(got->mu);
                                got->seqs.insert(seq);
                                got->cv.notify_all();
                              }
                            }),
                 asio::detached);
  auto session = run(open_session(io_, client(ep->port())));
  ASSERT_TRUE(session.ok()) << session.error;
  Session s = session.session;
  const auto max = s.max_datagram_size();
  ASSERT_TRUE(max.has_value());
  ASSERT_GE(s.datagram_queue_free(), kCount);
  const uint64_t unsent_before = drop_counters().datagrams_unsent.load();
  std::vector<uint8_t> d(*max, 0x5a);
  for (uint32_t i = 0; i < kCount; ++i) {
    std::memcpy(d.data(), &i, sizeof i);
    ASSERT_TRUE(s.send_datagram(d).ok()) << "datagram " << i;
  }
  std::unique_lock lock(got->mu);
  got->cv.wait_for(lock, std::chrono::seconds(20), [&] { return got->seqs.size() == kCount; });
  EXPECT_EQ(got->seqs.size(), kCount);
  EXPECT_EQ(drop_counters().datagrams_unsent.load(), unsent_before);
}

TEST_F(WebTransportTest, BurstPostedInOneStepOfARuntimeThreadArrivesWholeAndInOrder) {
  // The host's way of sending a frame: a handler on a runtime thread posts
  // every fragment in one step. The first leaves at once, the rest when the
  // step ends; all must arrive, in the order posted.
  constexpr uint32_t kCount = 600;
  auto ep = bind();
  ASSERT_TRUE(ep.ok()) << ep.message();
  asio::co_spawn(io_,
                 serve_each(*ep,
                            [](Session s) -> Task<void> {
                              // Sent once the client's first datagram shows it is reading.
                              auto go = co_await s.recv_datagram();
                              if (!go) co_return;
                              std::vector<uint8_t> d(std::min<size_t>(1000, s.max_datagram_size().value_or(0)), 0x5a);
                              for (uint32_t i = 0; i < kCount; ++i) {
                                std::memcpy(d.data(), &i, sizeof i);
                                if (!s.send_datagram(d)) co_return;
                              }
                              (void)co_await s.closed();
                            }),
                 asio::detached);
  auto session = run(open_session(io_, client(ep->port())));
  ASSERT_TRUE(session.ok()) << session.error;
  Session s = session.session;
  ASSERT_TRUE(s.send_datagram(std::vector<uint8_t>{1}).ok());
  auto seqs = run([](Session s) -> Task<std::vector<uint32_t>> {
    std::vector<uint32_t> out;
    while (out.size() < kCount) {
      auto d = co_await s.recv_datagram();
      if (!d || d->size() < sizeof(uint32_t)) break;
      uint32_t seq = 0;
      std::memcpy(&seq, d->data(), sizeof seq);
      out.push_back(seq);
    }
    co_return out;
  }(s));
  ASSERT_EQ(seqs.size(), kCount);
  for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(seqs[i], i) << "position " << i;
}

TEST_F(WebTransportTest, RefusedPathFailsTheConnect) {
  auto seen = std::make_shared<testing::Seen>();
  auto ep = serve(seen, "/echo");
  auto r = run(open_session(io_, client(ep.port(), "/elsewhere")));
  EXPECT_EQ(r.error, "the server answered 403");
}

TEST_F(WebTransportTest, UnansweredRequestIsRefused) {
  auto ep = bind();
  ASSERT_TRUE(ep.ok());
  // Takes each request and drops it.
  asio::co_spawn(
      io_,
      [](Endpoint ep) -> Task<void> {
        for (;;) {
          auto in = co_await ep.next();
          if (!in) co_return;
        }
      }(*ep),
      asio::detached);
  auto r = run(open_session(io_, client(ep->port())));
  EXPECT_EQ(r.error, "the server answered 503");
}

TEST_F(WebTransportTest, ConnectWithoutAServerTimesOut) {
  // A port nobody listens on: bind one, note it, close it.
  auto probe = Endpoint::bind(io_, ServerConfig{identity_, {"127.0.0.1", false}, 0});
  ASSERT_TRUE(probe.ok());
  const uint16_t port = probe->port();
  probe->close();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto cfg = client(port);
  cfg.connect_timeout = std::chrono::milliseconds(1000);
  const auto start = std::chrono::steady_clock::now();
  auto r = run(open_session(io_, cfg));
  EXPECT_FALSE(r.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(WebTransportTest, ManySessionsAtOnce) {
  auto seen = std::make_shared<testing::Seen>();
  auto ep = serve(seen);
  constexpr int kSessions = 40;
  std::vector<std::future<std::string>> all;
  for (int i = 0; i < kSessions; ++i)
    all.push_back(asio::co_spawn(
        io_,
        [](asio::io_context& io, ClientConfig cfg) -> Task<std::string> {
          auto session = co_await connect(io, cfg);
          if (!session) co_return "connect: " + session.message();
          co_return co_await testing::client_exchange(*session);
        }(io_, client(ep.port())),
        asio::use_future));
  for (auto& f : all) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(f.get(), "");
  }
}

TEST_F(WebTransportTest, HundredsOfSessionsLeaveNothingBehind) {
  auto seen = std::make_shared<testing::Seen>();
  auto ep = serve(seen);
  constexpr int kRounds = 30, kParallel = 10;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::future<std::string>> batch;
    for (int i = 0; i < kParallel; ++i)
      batch.push_back(asio::co_spawn(
          io_,
          [](asio::io_context& io, ClientConfig cfg) -> Task<std::string> {
            auto session = co_await connect(io, cfg);
            if (!session) co_return "connect: " + session.message();
            auto bs = co_await session->open_bidi();
            if (!bs) co_return bs.message();
            (void)co_await bs->send.write(bytes("hi"));
            (void)co_await bs->send.finish();
            auto echo = co_await testing::read_all(bs->recv);
            session->close(0, "done");
            (void)co_await session->closed();
            co_return echo&&* echo == "echo:hi" ? "" : "bad echo";
          }(io_, client(ep.port())),
          asio::use_future));
    for (auto& f : batch) {
      ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      ASSERT_EQ(f.get(), "");
    }
  }
  // Every connection and session ends on the server too (asynchronously).
  auto closed_count = [&] {
    std::lock_guard lock(seen->mu);
    return seen->sessions_closed;
  };
  for (int i = 0; i < 500 && (ep.connection_count() > 0 || closed_count() < kRounds * kParallel); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ep.connection_count(), 0u);
  std::lock_guard lock(seen->mu);
  EXPECT_EQ(seen->requests.size(), static_cast<size_t>(kRounds * kParallel));
  EXPECT_EQ(seen->sessions_closed, kRounds * kParallel);
}

TEST_F(WebTransportTest, CertificateSwitchKeepsOpenSessions) {
  auto seen = std::make_shared<testing::Seen>();
  auto ep = serve(seen);
  auto session = run(open_session(io_, client(ep.port())));
  ASSERT_TRUE(session.ok());
  auto fresh = cert_generate({"127.0.0.1"}, std::chrono::system_clock::now(), std::chrono::seconds(3600));
  ASSERT_TRUE(fresh.ok());
  ASSERT_TRUE(ep.set_identity(*fresh).ok());
  // The open session still works.
  EXPECT_EQ(run(testing::client_exchange(session.session)), "");
  // New connections get the new certificate.
  auto old_cfg = client(ep.port());
  old_cfg.connect_timeout = std::chrono::milliseconds(3000);
  auto with_old = run(open_session(io_, old_cfg));
  EXPECT_FALSE(with_old.ok());
  auto cfg = client(ep.port());
  auto h = wt_cert_hash(*fresh);
  cfg.cert_hashes = {std::vector<uint8_t>(h.begin(), h.end())};
  auto with_new = run([](asio::io_context& io, ClientConfig cfg) -> Task<std::string> {
    auto s = co_await connect(io, cfg);
    if (!s) co_return s.message();
    co_return co_await testing::client_exchange(*s);
  }(io_, cfg));
  EXPECT_EQ(with_new, "");
}

}  // namespace
}  // namespace quelt::wt
