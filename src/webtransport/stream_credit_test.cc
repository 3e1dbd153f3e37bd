// Stream credit over a session's life: each stream that ends gives its
// opener room for another, in both directions and for both kinds, while the
// number open at once stays capped.
#include <gtest/gtest.h>

#include <set>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/run_awaitable.h"
#include "webtransport/exchange_testing.h"
#include "webtransport/webtransport.h"
#include "webtransport/wt_test_fixture.h"

namespace quelt::wt {
namespace {

// What one side received on the streams its peer opened.
struct StreamTally {
  std::mutex mu;
  size_t uni = 0;
  std::string last_uni;
  size_t bidi = 0;
  std::string failed;  // the first stream that couldn't be read, and why
  std::set<std::string> seen;
  std::string missing(size_t n) const {
    std::string out;
    for (size_t i = 0; i < n; ++i)
      if (!seen.contains("u" + std::to_string(i))) out += " u" + std::to_string(i);
    return out;
  }
};

// Takes the peer's streams until the session ends: one-way streams are read
// to their end and counted, bidirectional ones answered "echo:" + their bytes.
Task<void> answer_streams(Session s, std::shared_ptr<StreamTally> tally) {
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(
      ex,
      [](Session s, std::shared_ptr<StreamTally> tally) -> Task<void> {
        for (;;) {
          auto bs = co_await s.accept_bidi();
          if (!bs) co_return;
          auto got = co_await testing::read_all(bs->recv);
          if (!got) continue;
          (void)co_await bs->send.write(bytes("echo:" + *got));
          (void)co_await bs->send.finish();
          std::lock_guard lock(tally->mu);
          ++tally->bidi;
        }
      }(s, tally),
      asio::detached);
  for (;;) {
    auto us = co_await s.accept_uni();
    if (!us) co_return;
    auto got = co_await testing::read_all(*us);
    std::lock_guard lock(tally->mu);
    if (!got) {
      if (tally->failed.empty()) tally->failed = "after \"" + tally->last_uni + "\": " + got.message();
      continue;
    }
    ++tally->uni;
    tally->last_uni = *got;
    tally->seen.insert(*got);
  }
}

// Opens `uni` one-way streams one after another, each with its number and
// the end, then `bidi` bidirectional ones, each waiting for its echo; ""
// when every one went through, else what failed first.
Task<std::string> open_many(Session s, size_t uni, size_t bidi, std::shared_ptr<std::atomic<size_t>> opened) {
  for (size_t i = 0; i < uni; ++i) {
    auto us = co_await s.open_uni();
    if (!us) co_return "one-way stream " + std::to_string(i) + ": " + us.message();
    if (auto w = co_await us->write(bytes("u" + std::to_string(i))); !w) co_return w.message();
    if (auto f = co_await us->finish(); !f) co_return f.message();
    ++*opened;
  }
  for (size_t i = 0; i < bidi; ++i) {
    auto bs = co_await s.open_bidi();
    if (!bs) co_return "bidirectional stream " + std::to_string(i) + ": " + bs.message();
    const std::string body = "b" + std::to_string(i);
    if (auto w = co_await bs->send.write(bytes(body)); !w) co_return w.message();
    if (auto f = co_await bs->send.finish(); !f) co_return f.message();
    auto echo = co_await testing::read_all(bs->recv);
    if (!echo || *echo != "echo:" + body) co_return "no echo on bidirectional stream " + std::to_string(i);
    ++*opened;
  }
  co_return "";
}

TEST_F(WebTransportTest, ThousandsOfStreamsOneAfterAnotherInBothDirections) {
  // Far more streams over a session's life than either side allows open at
  // once (128 of each kind): each stream that ends gives its opener room for
  // the next, the server's and our client's alike.
  constexpr size_t kUni = 10'000, kBidi = 1'000;           // the client's
  constexpr size_t kServerUni = 1'000, kServerBidi = 300;  // the server's
  auto ep = bind();
  ASSERT_TRUE(ep.ok()) << ep.message();
  auto at_server = std::make_shared<StreamTally>();
  auto server_opened = std::make_shared<std::atomic<size_t>>(0);
  auto server_result = std::make_shared<std::promise<std::string>>();
  // The coroutine takes its state as parameters: a lambda's captures end with the lambda.
  auto serve = [](Session s, std::shared_ptr<StreamTally> tally, std::shared_ptr<std::atomic<size_t>> opened,
                  std::shared_ptr<std::promise<std::string>> result) -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, answer_streams(s, tally), asio::detached);
    result->set_value(co_await open_many(s, kServerUni, kServerBidi, opened));
    (void)co_await s.closed();
  };
  asio::co_spawn(io_, serve_each(*ep, [=](Session s) { return serve(s, at_server, server_opened, server_result); }),
                 asio::detached);

  auto session = run(open_session(io_, client(ep->port())));
  ASSERT_TRUE(session.ok()) << session.error;
  Session s = session.session;
  auto at_client = std::make_shared<StreamTally>();
  asio::co_spawn(io_, answer_streams(s, at_client), asio::detached);
  auto client_opened = std::make_shared<std::atomic<size_t>>(0);
  auto from_client =
      ::quelt::testing::run_awaitable(io_, open_many(s, kUni, kBidi, client_opened), std::chrono::seconds(90));
  // Both directions share the fault: a stuck client is no reason to wait long for the server.
  auto from_server = server_result->get_future();
  const auto server_wait = from_client ? std::chrono::seconds(90) : std::chrono::seconds(1);
  const bool server_done = from_server.wait_for(server_wait) == std::future_status::ready;
  // A stuck opener is let go before the runtime ends.
  if (!from_client || !server_done) s.close(0, "stuck");
  ASSERT_TRUE(from_client.has_value()) << "the client got stuck after " << client_opened->load() << " streams";
  EXPECT_EQ(*from_client, "");
  ASSERT_TRUE(server_done) << "the server got stuck after " << server_opened->load() << " streams";
  EXPECT_EQ(from_server.get(), "");
  // The last streams arrived whole, and were answered, on both sides.
  for (int i = 0; i < 250; ++i) {
    {
      std::scoped_lock lock(at_server->mu, at_client->mu);
      // The echo's sender counts a stream once its finish returns, which
      // may be after the opener has read the echo.
      if (at_server->uni == kUni && at_client->uni == kServerUni && at_server->bidi == kBidi &&
          at_client->bidi == kServerBidi) {
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::scoped_lock lock(at_server->mu, at_client->mu);
  EXPECT_EQ(at_server->uni, kUni) << at_server->failed;
  EXPECT_EQ(at_server->last_uni, "u" + std::to_string(kUni - 1));
  EXPECT_EQ(at_server->bidi, kBidi);
  EXPECT_EQ(at_client->uni, kServerUni) << at_client->failed << " missing:" << at_client->missing(kServerUni);
  EXPECT_EQ(at_client->last_uni, "u" + std::to_string(kServerUni - 1));
  EXPECT_EQ(at_client->bidi, kServerBidi);
  s.close(0, "done");
}

enum class Kind { uni, bidi };

// The server's side: reads each of the client's streams to its end, and
// ends its own half of a bidirectional one then.
Task<void> read_each_to_its_end(Session s, Kind kind, std::shared_ptr<std::atomic<size_t>> ended) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    std::optional<RecvStream> in;
    std::optional<SendStream> back;
    if (kind == Kind::uni) {
      auto us = co_await s.accept_uni();
      if (!us) co_return;
      in = *us;
    } else {
      auto bs = co_await s.accept_bidi();
      if (!bs) co_return;
      in = bs->recv;
      back = bs->send;
    }
    asio::co_spawn(
        ex,
        [](RecvStream in, std::optional<SendStream> back, std::shared_ptr<std::atomic<size_t>> ended) -> Task<void> {
          auto got = co_await testing::read_all(in);
          if (!got) co_return;
          if (back) (void)co_await back->finish();
          ++*ended;
        }(*in, back, ended),
        asio::detached);
  }
}

class StreamCapTest : public WebTransportTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(StreamCapTest, StreamsOpenAtOnceStayCapped) {
  // 128 streams of each kind may be open at once; the client's HTTP/3
  // control stream takes one of the one-way ones, the session's request one
  // of the bidirectional ones. One more waits until one of them ends.
  constexpr size_t kOpenAtOnce = 127;
  const Kind kind = GetParam();
  auto ep = bind();
  ASSERT_TRUE(ep.ok()) << ep.message();
  auto ended = std::make_shared<std::atomic<size_t>>(0);
  asio::co_spawn(io_, serve_each(*ep, [=](Session s) { return read_each_to_its_end(s, kind, ended); }), asio::detached);
  auto session = run(open_session(io_, client(ep->port())));
  ASSERT_TRUE(session.ok()) << session.error;
  Session s = session.session;

  // Opens one stream and writes a byte on it, without ending it.
  auto open_one = [&] {
    return asio::co_spawn(
        io_,
        [](Session s, Kind kind) -> Task<std::optional<SendStream>> {
          std::optional<SendStream> out;
          if (kind == Kind::uni) {
            auto us = co_await s.open_uni();
            if (us) out = *us;
          } else {
            auto bs = co_await s.open_bidi();
            if (bs) out = bs->send;
          }
          if (out) (void)co_await out->write(bytes("x"));
          co_return out;
        }(s, kind),
        asio::use_future);
  };
  std::vector<SendStream> open;
  std::future<std::optional<SendStream>> held;
  for (size_t i = 0; i < 200; ++i) {
    auto next = open_one();
    // An open still waiting after a second is held by the cap.
    if (next.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
      held = std::move(next);
      break;
    }
    auto us = next.get();
    ASSERT_TRUE(us.has_value()) << "stream " << i;
    open.push_back(*us);
  }
  EXPECT_EQ(open.size(), kOpenAtOnce);
  ASSERT_TRUE(held.valid()) << "no open was held";
  ASSERT_FALSE(open.empty());
  // It goes through once one of the open streams has ended, and the next waits again.
  EXPECT_TRUE(run(open.front().finish()).ok());
  ASSERT_EQ(held.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(held.get().has_value());
  // The one that ended was read whole; the others are still open.
  for (int i = 0; i < 250 && ended->load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ended->load(), 1u);
  auto after = open_one();
  EXPECT_EQ(after.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  s.close(0, "done");
}

INSTANTIATE_TEST_SUITE_P(BothKinds, StreamCapTest, ::testing::Values(Kind::uni, Kind::bidi),
                         [](const ::testing::TestParamInfo<Kind>& i) {
                           return std::string(i.param == Kind::uni ? "OneWay" : "Bidirectional");
                         });

}  // namespace
}  // namespace quelt::wt
