#include "session/session_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.h"
#include "session/session_testing.h"
#include "testing/log_capture.h"

namespace quelt::session {
namespace {

namespace asio = boost::asio;
using testing::SessionHarness;
using namespace std::chrono_literals;

wt::Task<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

std::vector<uint8_t> ping(size_t size, uint8_t mark) {
  std::vector<uint8_t> p(size, 0);
  p[0] = 2;
  for (size_t i = 8; i < std::min<size_t>(size, 16); ++i) p[i] = static_cast<uint8_t>(mark + i);
  return p;
}

TEST(SessionTask, PingOfSixteenBytesOrMoreGetsTheTwentyFourBytePong) {
  SessionHarness h;
  (void)process_uptime_us();  // the clock starts at its first reading
  std::this_thread::sleep_for(2ms);
  auto pong = h.run([](SessionHarness& h) -> wt::Task<std::vector<uint8_t>> {
    auto s = co_await wt::connect(h.io(), h.client());
    if (!s) co_return std::vector<uint8_t>{};
    // 15 bytes: no answer; the first pong must answer the 20-byte ping.
    (void)s->send_datagram(ping(15, 0x10));
    (void)s->send_datagram(ping(20, 0x40));
    auto d = co_await s->recv_datagram();
    s->close(0, "done");
    co_return d ? *d : std::vector<uint8_t>{};
  }(h));
  ASSERT_EQ(pong.size(), 24u);
  EXPECT_EQ(pong[0], 3);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(pong[i], 0) << i;
  for (int i = 8; i < 16; ++i) EXPECT_EQ(pong[i], 0x40 + i) << i;
  uint64_t stamp = 0;
  for (int i = 0; i < 8; ++i) stamp |= uint64_t{pong[16 + i]} << (8 * i);
  EXPECT_GT(stamp, 0u);
  EXPECT_LE(stamp, process_uptime_us());
  EXPECT_TRUE(SessionHarness::wait_until([] { return web_sessions_running() == 0; }));
}

struct ControlOutcome {
  size_t listed_while_open = 0;
  std::string second_stream;  // what reading the second bidirectional stream gave
  bool alive_after_second = false;
  wt::SessionClose close;
};

TEST(SessionTask, OwnerTokenIsAdmittedSecondBidiIsDroppedAndEndingControlEndsSession) {
  SessionHarness h;
  auto out = h.run([](SessionHarness& h) -> wt::Task<ControlOutcome> {
    ControlOutcome o;
    auto s = co_await wt::connect(h.io(), h.client());
    if (!s) co_return o;
    auto control = co_await testing::open_control(*s, testing::kOwnerToken);
    if (!control) co_return o;
    for (int i = 0; i < 200 && h.list().size() == 0; ++i) co_await sleep_for(10ms);
    o.listed_while_open = h.list().size();
    auto second = co_await s->open_bidi();
    if (second) {
      const std::vector<uint8_t> some(3, 7);
      (void)co_await second->send.write(some);
      auto r = co_await second->recv.read_some(16);
      o.second_stream = r ? (r->fin ? "fin" : "data") : "error";
    }
    (void)s->send_datagram(ping(16, 1));
    auto pong = co_await s->recv_datagram();
    o.alive_after_second = pong && !s->is_closed();
    (void)co_await control->send.finish();
    o.close = co_await s->closed();
    co_return o;
  }(h));
  EXPECT_EQ(out.listed_while_open, 1u);
  EXPECT_EQ(out.second_stream, "error");
  EXPECT_TRUE(out.alive_after_second);
  EXPECT_EQ(out.close.code, 0u);
  EXPECT_EQ(out.close.reason, "control stream ended");
  EXPECT_TRUE(SessionHarness::wait_until([&] { return h.list().size() == 0 && web_sessions_running() == 0; }));
  auto counts = h.privacy_counts();
  ASSERT_GE(counts.size(), 2u);
  EXPECT_EQ(counts.front(), 1u);
  EXPECT_EQ(counts.back(), 0u);
}

struct Refusal {
  std::string message;
  wt::SessionClose close;
};

TEST(SessionTask, WrongTokenIsRefusedWithUnauthorizedAndCodeOne) {
  SessionHarness h;
  auto out = h.run([](SessionHarness& h) -> wt::Task<Refusal> {
    Refusal r;
    auto s = co_await wt::connect(h.io(), h.client());
    if (!s) co_return r;
    auto control = co_await testing::open_control(*s, "owner-token-for-tests-0123456780");
    if (!control) co_return r;
    auto frame = co_await control_read(control->recv);
    if (frame && std::holds_alternative<std::string>(*frame)) r.message = std::get<std::string>(*frame);
    r.close = co_await s->closed();
    co_return r;
  }(h));
  EXPECT_EQ(out.message, R"({"t":"error","msg":"unauthorized"})");
  EXPECT_EQ(out.close.code, 1u);
  EXPECT_EQ(out.close.reason, "unauthorized");
  EXPECT_EQ(h.list().size(), 0u);
}

// A control stream that carries `bytes` and then finishes.
wt::Task<wt::SessionClose> send_raw_control(SessionHarness& h, std::vector<uint8_t> bytes) {
  auto s = co_await wt::connect(h.io(), h.client());
  if (!s) co_return wt::SessionClose{99, s.message(), false};
  auto bidi = co_await s->open_bidi();
  if (!bidi) co_return wt::SessionClose{99, bidi.message(), false};
  (void)co_await bidi->send.write(bytes);
  (void)co_await bidi->send.finish();
  co_return co_await s->closed();
}

TEST(SessionTask, OversizedOrTruncatedHelloFrameEndsTheControlStream) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"over the limit", {0x01, 0x00, 0x00, 0x01}},       // 16,777,217
      {"truncated body", {0x10, 0x00, 0x00, 0x00, '{'}},  // 16 announced, 1 sent
  };
  SessionHarness h;
  for (const auto& c : cases) {
    quelt::testing::LogCapture log;
    auto close = h.run(send_raw_control(h, c.bytes));
    // Not a hello: admission refuses for want of a token, then the stream ends.
    EXPECT_EQ(close.reason, "unauthorized") << c.name;
    EXPECT_EQ(close.code, 1u) << c.name;
  }
}

TEST(SessionTask, ForeignOriginIsRefusedWith403AndTheNextSessionIsNot) {
  SessionHarness h;
  quelt::testing::LogCapture log;
  auto refused = h.run([](SessionHarness& h) -> wt::Task<std::string> {
    auto s = co_await wt::connect(h.io(), h.client("https://evil.test"));
    co_return s ? std::string("opened") : s.message();
  }(h));
  EXPECT_NE(refused.find("403"), std::string::npos) << refused;
  EXPECT_NE(log.text().find("refused a session: origin not allowed"), std::string::npos) << log.text();
  auto fine = h.run([](SessionHarness& h) -> wt::Task<bool> {
    auto s = co_await wt::connect(h.io(), h.client());
    if (!s) co_return false;
    s->close(0, "bye");
    co_return true;
  }(h));
  EXPECT_TRUE(fine);
}

struct WatchdogCase {
  const char* name;
  bool ping;          // keep sending pings
  bool control;       // open the control stream (without a hello)
  bool token;         // send the owner's hello
  const char* error;  // the log line's cause; empty: still open after the wait
};

TEST(SessionTask, WatchdogEndsQuietUncontrolledAndUnadmittedSessionsOnly) {
  SessionTimings t;
  t.watchdog_period = 100ms;
  t.quiet_limit = 1000ms;
  t.control_limit = 1000ms;
  t.signin_limit = 2000ms;
  t.hello_limit = 10s;
  const std::vector<WatchdogCase> cases = {
      {"silent", false, true, true, "viewer went quiet for 1s"},
      {"no control stream", true, false, false, "no control stream in 1s"},
      {"no sign-in", true, true, false, "not signed in after 2s"},
      {"admitted and pinging", true, true, true, ""},
  };
  SessionHarness h(t);
  for (const auto& c : cases) {
    quelt::testing::LogCapture log;
    auto closed = h.run([](SessionHarness& h, WatchdogCase c) -> wt::Task<bool> {
      auto s = co_await wt::connect(h.io(), h.client());
      if (!s) co_return false;
      std::optional<wt::BidiStream> control;
      if (c.control) {
        if (c.token) {
          auto b = co_await testing::open_control(*s, testing::kOwnerToken);
          if (b) control = *b;
        } else {
          auto b = co_await s->open_bidi();
          if (b) control = *b;
        }
      }
      for (int i = 0; i < 35 && !s->is_closed(); ++i) {
        if (c.ping) (void)s->send_datagram(ping(16, 0));
        co_await sleep_for(100ms);
      }
      bool was_closed = s->is_closed();
      s->close(0, "bye");
      co_return was_closed;
    }(h, c));
    EXPECT_EQ(closed, *c.error != '\0') << c.name;
    EXPECT_TRUE(SessionHarness::wait_until([] { return web_sessions_running() == 0; })) << c.name;
    if (*c.error) {
      EXPECT_NE(log.text().find(std::string("session ended: ") + c.error), std::string::npos) << c.name << log.text();
    }
  }
  EXPECT_EQ(h.list().size(), 0u);
}

TEST(SessionTask, SilentSessionsAreNoFailedSignInsAndTheOwnerGetsInAtOnce) {
  // Each session opens its control stream and says nothing. Its quiet timer
  // ends it before the hello's limit, as at the host's 15 s each (the quiet
  // timer starts with the session, the hello's with the control stream).
  SessionTimings t;
  t.watchdog_period = 100ms;
  t.quiet_limit = 1000ms;
  t.hello_limit = 1500ms;
  SessionHarness h(t);
  quelt::testing::LogCapture log;
  constexpr int kSilent = 20;
  std::vector<std::future<bool>> silent;
  for (int i = 0; i < kSilent; ++i) {
    silent.push_back(asio::co_spawn(
        h.io(),
        [](SessionHarness& h) -> wt::Task<bool> {
          auto s = co_await wt::connect(h.io(), h.client());
          if (!s) co_return false;
          auto control = co_await s->open_bidi();
          if (!control) co_return false;
          (void)co_await s->closed();
          co_return true;
        }(h),
        asio::use_future));
  }
  for (auto& f : silent) {
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(f.get());
  }
  ASSERT_TRUE(SessionHarness::wait_until([] { return web_sessions_running() == 0; }));
  const std::string text = log.text();
  EXPECT_EQ(text.find("rejected"), std::string::npos) << text;
  EXPECT_NE(text.find(": no hello in "), std::string::npos) << text;  // limited: the first few in full

  // The owner from the same address is welcomed at once.
  auto first = h.run([](SessionHarness& h) -> wt::Task<std::string> {
    auto s = co_await wt::connect(h.io(), h.client());
    if (!s) co_return s.message();
    auto control = co_await testing::open_control(*s, testing::kOwnerToken);
    if (!control) co_return control.message();
    auto frame = co_await control_read(control->recv);
    s->close(0, "done");
    if (!frame || !std::holds_alternative<std::string>(*frame)) co_return "no message";
    co_return std::get<std::string>(*frame);
  }(h));
  EXPECT_EQ(first.rfind(R"({"t":"welcome")", 0), 0u) << first;
}

TEST(SessionTask, AFloodOfRefusedSessionsWritesABoundedLog) {
  // Ten viewers with a wrong token, each opening one session after another.
  SessionHarness h;
  quelt::testing::LogCapture log;
  constexpr int kViewers = 10;
  const auto flood = 3s;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::future<int>> viewers;
  for (int i = 0; i < kViewers; ++i) {
    viewers.push_back(asio::co_spawn(
        h.io(),
        [](SessionHarness& h, std::chrono::steady_clock::time_point end) -> wt::Task<int> {
          int refused = 0;
          while (std::chrono::steady_clock::now() < end) {
            auto s = co_await wt::connect(h.io(), h.client());
            if (!s) continue;
            auto control = co_await testing::open_control(*s, "not-the-owners-token");
            if (control && (co_await s->closed()).code == 1) ++refused;
          }
          co_return refused;
        }(h, start + flood),
        asio::use_future));
  }
  int sessions = 0;
  for (auto& f : viewers) {
    ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
    sessions += f.get();
  }
  ASSERT_TRUE(SessionHarness::wait_until([] { return web_sessions_running() == 0; }));
  const auto took = std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  const std::string text = log.text();
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  // Four lines a session unlimited (connected, refused, disconnected, ended);
  // limited, each of the three kinds writes at most five lines and a count
  // per second.
  ASSERT_GE(sessions, 30) << "too few sessions for a flood";
  EXPECT_LE(lines, size_t{3 * 6} * static_cast<size_t>(took.count() + 1)) << sessions << " sessions\n" << text;
  EXPECT_NE(text.find("session refused: "), std::string::npos) << text;
  EXPECT_NE(text.find(" more such lines left out"), std::string::npos) << text;
  // The first refusals of each second are there in full.
  EXPECT_NE(text.find("warning 127.0.0.1: rejected ("), std::string::npos) << text;
}

TEST(SessionTask, FiftySessionsJoinAndLeaveAndEverythingReturnsToZero) {
  SessionHarness h;
  constexpr int kSessions = 50;
  // From the hello to the welcome, however busy the machine: longer, and the
  // person at the viewer would think it broken.
  constexpr auto kJoinLimit = 10s;
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  // Each viewer's time from its hello to its welcome; negative when it failed.
  std::vector<std::future<double>> done;
  for (int i = 0; i < kSessions; ++i) {
    done.push_back(asio::co_spawn(
        h.io(),
        [](SessionHarness& h, std::shared_future<void> released, int i) -> wt::Task<double> {
          // Spread over a couple of seconds: a burst of fifty handshakes is
          // the transport's test, not this one's.
          co_await sleep_for(std::chrono::milliseconds(40 * i));
          auto s = co_await wt::connect(h.io(), h.client());
          if (!s) co_return -1;
          const auto hello = std::chrono::steady_clock::now();
          auto control = co_await testing::open_control(*s, testing::kOwnerToken);
          if (!control) co_return -1;
          asio::co_spawn(co_await asio::this_coro::executor, testing::close_after(*s, 30s), asio::detached);
          auto welcome = co_await testing::until<messages::server::Welcome>(*control);
          if (!welcome) co_return -1;
          const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - hello).count();
          for (int i = 0; released.wait_for(0s) != std::future_status::ready; ++i) {
            if (i % 50 == 0) (void)s->send_datagram(ping(16, 0));
            co_await sleep_for(20ms);
          }
          s->close(0, "leaving");
          co_return took;
        }(h, released, i),
        asio::use_future));
  }
  EXPECT_TRUE(SessionHarness::wait_until([&] { return h.list().size() == kSessions; }, 40s))
      << h.list().size() << " listed";
  EXPECT_EQ(web_sessions_running(), static_cast<size_t>(kSessions));
  release->set_value();
  std::vector<double> took;
  for (auto& f : done) took.push_back(f.get());
  std::sort(took.begin(), took.end());
  EXPECT_GE(took.front(), 0) << "a viewer never got its welcome";
  EXPECT_LE(took.back(), std::chrono::duration<double>(kJoinLimit).count());
  std::printf("hello to welcome: median %.3f s, slowest %.3f s\n", took[took.size() / 2], took.back());
  EXPECT_TRUE(SessionHarness::wait_until([&] { return h.list().size() == 0 && web_sessions_running() == 0; }, 30s));
  EXPECT_EQ(h.privacy_counts().back(), 0u);
}

}  // namespace
}  // namespace quelt::session
