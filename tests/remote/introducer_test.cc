#include "remote/introducer.h"

#include <gtest/gtest.h>

#include <spdlog/spdlog.h>
#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/runtime.h"
#include "rendezvous_fixture.h"
#include "state/host_key.h"
#include "state/status.h"
#include "testing/config_env.h"
#include "testing/log_capture.h"
#include "testing/run_awaitable.h"
#include "testing/temp_dir.h"

namespace quelt::remote {
namespace {

using namespace std::chrono_literals;
using namespace messages::rendezvous;
using Conns = std::vector<testing::RendezvousFixture::Connection>;
using Clock = std::chrono::steady_clock;

IntroducerTimings short_timings() {
  IntroducerTimings t;
  t.setting_poll = 100ms;
  t.ping = 100ms;
  t.quiet = 300ms;
  t.silent = 600ms;
  t.retry_first = 200ms;
  t.retry_max = 800ms;
  t.restart_wait = 300ms;
  t.open_limit = 2s;
  return t;
}

// Offers answered by a script: one "error" with a word of its own.
IntroducerWork scripted_work() {
  IntroducerWork w = introducer_default_work();
  w.answer_offer = [](Offer offer, HostKey, rtc::IntroducerOutbox outbox,
                      rtc::BridgeEndpoint where) -> boost::asio::awaitable<void> {
    outbox.push(AnswerError{offer.session, "scripted " + where.address + ":" + std::to_string(where.port)});
    co_return;
  };
  return w;
}

size_t count(const std::vector<std::string>& texts, std::string_view what) {
  size_t n = 0;
  for (const auto& t : texts) n += t.find(what) != std::string::npos;
  return n;
}

bool has_text(const Conns& c, size_t i, std::string_view what) { return c.size() > i && count(c[i].texts, what) > 0; }

class IntroducerTest : public ::testing::Test {
 protected:
  explicit IntroducerTest(std::optional<testing::RendezvousFixture::Tls> tls = std::nullopt) : fixture_(tls) {
    spdlog::default_logger()->set_level(spdlog::level::debug);
  }
  void SetUp() override {
    auto rt = Runtime::build(2);
    ASSERT_TRUE(rt.ok());
    runtime_ = std::move(*rt);
  }
  // The link ends before the runtime goes, so that no task of it is dropped
  // half-way.
  void TearDown() override {
    switch_off();
    wait_state(RemoteState::kOff, 2s);
    std::this_thread::sleep_for(150ms);
    runtime_.reset();
  }

  void switch_on() {
    std::filesystem::create_directories(env_.config() / "remote");
    env_.write_config("remote/enabled", "1");
  }
  void switch_off() { std::filesystem::remove(env_.config() / "remote" / "enabled"); }
  void start(IntroducerOptions options) {
    options.timings = short_timings();
    boost::asio::co_spawn(runtime_->context(), introducer_loop({"127.0.0.1", 4433}, std::move(options)),
                          boost::asio::detached);
  }
  void start() {
    IntroducerOptions o;
    o.work = scripted_work();
    start(std::move(o));
  }
  std::string host_id() {
    auto key = host_key_load_or_create("host-key.pk8");
    return key.ok() ? key->host_id() : "";
  }
  bool wait_log(std::string_view what, std::chrono::milliseconds limit = 5s) { return log_.wait_for(what, limit); }
  bool wait_state(RemoteState s, std::chrono::milliseconds limit = 5s) {
    auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (remote_state() == s) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  bool ready_on(size_t conn) {
    return fixture_.wait_for([&](const Conns& c) { return c.size() > conn && c[conn].auth_ok; }) &&
           wait_state(RemoteState::kReady);
  }

  testing::ConfigEnv env_;
  testing::RendezvousFixture fixture_;
  testing::ScopedEnv base_{"QUELT_BASE", fixture_.base_url()};
  testing::LogCapture log_;
  std::unique_ptr<Runtime> runtime_;
};

TEST_F(IntroducerTest, OffAtStartThenOnWithinAPollAndAccepted) {
  start();
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(remote_state(), RemoteState::kOff);
  EXPECT_TRUE(fixture_.connections().empty());

  // The running loop notices the setting on a later poll, with no restart.
  switch_on();
  ASSERT_TRUE(fixture_.wait_for([](const Conns& c) { return !c.empty(); }, 30s));
  ASSERT_TRUE(ready_on(0));
  const std::string id = host_id();
  ASSERT_EQ(id.size(), 22u);
  // The first keepalive tick comes at once, beside the challenge's answer;
  // both reach the service in their own time.
  ASSERT_TRUE(fixture_.wait_for([](const Conns& c) { return c[0].texts.size() >= 2; }, 30s));
  auto c = fixture_.connections();
  EXPECT_EQ(c[0].target, "/signal/host/" + id);
  EXPECT_TRUE(c[0].auth_ok) << c[0].auth_error;
  EXPECT_TRUE(c[0].texts[0] == "ping" || c[0].texts[1] == "ping");
  EXPECT_TRUE(wait_log("info remote access ready (host " + id + ")"));

  // The status writer's field follows.
  status_start("https://127.0.0.1:1/");
  std::optional<Status> s;
  for (auto end = Clock::now() + 30s; Clock::now() < end && !(s && s->remote == "ready");) {
    std::this_thread::sleep_for(10ms);
    s = status_read();
  }
  ASSERT_TRUE(s);
  EXPECT_EQ(s->remote, "ready");
}

TEST_F(IntroducerTest, RefusedBeforeReadyChallengesAlwaysAnsweredWorkAfter) {
  fixture_.set_hold_ready(true);
  switch_on();
  start();
  ASSERT_TRUE(fixture_.wait_for([](const Conns& c) { return !c.empty() && c[0].auth_ok; }));
  EXPECT_EQ(remote_state(), RemoteState::kConnecting);

  fixture_.send_text(R"({"t":"offer","session":"s0","sdp":"v=0","ip":"10.0.0.7"})");
  fixture_.send_text(R"({"t":"command","id":"c0","cmd":"{}","assertion":{"id":"k","clientDataJSON":"a",)"
                     R"("authenticatorData":"b","signature":"c"}})");
  fixture_.send_text(R"({"t":"enroll","id":"e0","cred":"a","key":"b","mac":"c"})");
  fixture_.send_text(R"({"t":"challenge","nonce":"abc"})");
  ASSERT_TRUE(fixture_.wait_for([](const Conns& c) { return count(c[0].texts, R"("t":"auth")") == 2; }));
  ASSERT_TRUE(fixture_.wait_for([](const Conns& c) { return count(c[0].texts, "isn't ready") == 3; }));
  auto c = fixture_.connections();
  EXPECT_EQ(count(c[0].texts, R"({"t":"error","session":"s0","msg":"the host isn't ready"})"), 1u);
  EXPECT_EQ(count(c[0].texts, R"({"t":"result","id":"c0","ok":false,"message":"the host isn't ready"})"), 1u);
  EXPECT_EQ(count(c[0].texts, R"({"t":"result","id":"e0","ok":false,"message":"the host isn't ready"})"), 1u);
  EXPECT_EQ(count(c[0].texts, "scripted"), 0u);
  EXPECT_TRUE(wait_log("debug introducer: an offer before it accepted this computer"));
  EXPECT_TRUE(wait_log("debug introducer: a request before it accepted this computer"));
  // The second auth signs "quelt-signal-v1\nabc" (19 bytes) with the key sent.
  std::string last_auth;
  for (const auto& text : c[0].texts) {
    if (text.find(R"("t":"auth")") != std::string::npos) last_auth = text;
  }
  auto auth = nlohmann::json::parse(last_auth);
  auto point = base64::decode_url(auth["key"].get<std::string>());
  auto sig = base64::decode_url(auth["sig"].get<std::string>());
  ASSERT_TRUE(point && sig);
  EXPECT_EQ(sig->size(), 64u);
  const std::string text = introducer_signed_text("abc");
  EXPECT_EQ(text.size(), 19u);
  auto u8 = [](const std::string& s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  EXPECT_TRUE(p256_verify(u8(*point), u8(text), u8(*sig)));

  // Ready, twice: logged twice; then work is taken.
  fixture_.send_text(R"({"t":"ready"})");
  ASSERT_TRUE(wait_state(RemoteState::kReady));
  fixture_.send_text(R"({"t":"ready"})");
  fixture_.send_text(R"({"t":"challenge","nonce":"after"})");
  ASSERT_TRUE(fixture_.wait_for([](const Conns& c) { return count(c[0].texts, R"("t":"auth")") == 3; }));
  auto until = Clock::now() + 3s;
  while (Clock::now() < until) {
    std::string t = log_.text();
    size_t first = t.find("remote access ready");
    if (first != std::string::npos && t.find("remote access ready", first + 1) != std::string::npos) break;
    std::this_thread::sleep_for(5ms);
  }
  std::string t = log_.text();
  size_t first = t.find("remote access ready");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(t.find("remote access ready", first + 1), std::string::npos);

  const char* offers[][2] = {{R"({"t":"offer","session":"s1","sdp":"v=0"})", "remote offer from ? (no candidates)"},
                             {R"({"t":"offer","session":"s2","sdp":"v=0","ip":"nope"})", "remote offer from ? ("},
                             {R"({"t":"offer","session":"s3","sdp":"a=candidate:1 1 udp 1 10.0.0.2 5 typ host\r\n",)"
                              R"("ip":"2001:DB8::0:1"})",
                              "remote offer from 2001:db8::1 (1 host v4)"}};
  for (auto& o : offers) {
    fixture_.send_text(o[0]);
    EXPECT_TRUE(wait_log(std::string("info ") + o[1])) << o[0];
  }
  ASSERT_TRUE(fixture_.wait_for([](const Conns& c) { return count(c[0].texts, "scripted 127.0.0.1:4433") == 3; }));
  EXPECT_EQ(fixture_.connections().size(), 1u);
}

TEST_F(IntroducerTest, OddFramesAreSkippedAndTheLinkStaysUp) {
  switch_on();
  start();
  ASSERT_TRUE(ready_on(0));
  fixture_.send_text("pong ");
  fixture_.send_text("{not json");
  fixture_.send_text(R"({"t":"greeting","nonce":"x"})");
  fixture_.send_binary(R"({"t":"challenge","nonce":"bin"})");
  fixture_.send_text(R"({"t":"challenge","nonce":"last"})");
  ASSERT_TRUE(fixture_.wait_for([](const Conns& c) { return count(c[0].texts, R"("t":"auth")") == 2; }));
  std::string t = log_.text();
  size_t debug_lines = 0;
  for (size_t at = t.find("debug introducer: "); at != std::string::npos; at = t.find("debug introducer: ", at + 1)) {
    ++debug_lines;
  }
  EXPECT_EQ(debug_lines, 2u) << t;  // the two that aren't JSON; the unknown tag and the binary frame are silent
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fixture_.connections().size(), 1u);
  EXPECT_EQ(remote_state(), RemoteState::kReady);
}

TEST_F(IntroducerTest, ASilentServiceTurnsConnectingThenIsGivenUp) {
  fixture_.set_answer_pings(false);
  switch_on();
  start();
  ASSERT_TRUE(ready_on(0));
  auto ready_at = Clock::now();
  ASSERT_TRUE(wait_state(RemoteState::kConnecting, 2s));
  auto connecting_after = Clock::now() - ready_at;
  EXPECT_GT(connecting_after, 150ms);
  ASSERT_TRUE(wait_log("warning remote access: 127.0.0.1 stopped answering; retrying in 0s", 3s));
  ASSERT_TRUE(fixture_.wait_for([](const Conns& c) { return c.size() >= 2; }));
  auto c = fixture_.connections();
  auto gap = c[1].opened - c[0].opened;
  EXPECT_GT(gap, 600ms);
  EXPECT_LT(gap, 2s);
}

TEST_F(IntroducerTest, RetriesDoubleUpToTheMostAndReadyResetsThem) {
  fixture_.set_drop_at_once(true);
  switch_on();
  start();
  ASSERT_TRUE(fixture_.wait_for([](const Conns& c) { return c.size() >= 5; }, 10s));
  fixture_.set_drop_at_once(false);
  auto c = fixture_.connections();
  const std::chrono::milliseconds expected[] = {200ms, 400ms, 800ms, 800ms};
  for (size_t i = 0; i < 4; ++i) {
    auto gap = c[i + 1].opened - c[i].opened;
    EXPECT_GE(gap, expected[i]) << i;
    EXPECT_LT(gap, expected[i] + 300ms) << i;
  }
  EXPECT_TRUE(wait_log("warning remote access: introducer closed the connection; retrying in")) << log_.text();

  // A run that reached Ready: the next retry waits the first delay again.
  ASSERT_TRUE(wait_state(RemoteState::kReady, 3s));
  size_t ready_conn = fixture_.connections().size() - 1;
  ASSERT_TRUE(fixture_.connections()[ready_conn].auth_ok);
  auto closed_at = Clock::now();
  fixture_.close();
  ASSERT_TRUE(fixture_.wait_for([&](const Conns& c) { return c.size() > ready_conn + 1; }, 3s));
  EXPECT_LT(fixture_.connections()[ready_conn + 1].opened - closed_at, 200ms + 300ms);
  EXPECT_TRUE(wait_log("retrying in 0s"));
}

TEST_F(IntroducerTest, TurningOffClosesTheLinkAndTheStateGoesOff) {
  switch_on();
  start();
  ASSERT_TRUE(ready_on(0));
  switch_off();
  EXPECT_TRUE(wait_log("info remote access turned off", 1s));
  EXPECT_TRUE(fixture_.wait_for([](const Conns& c) { return c[0].closed_by_host; }, 2s));
  EXPECT_TRUE(wait_state(RemoteState::kOff, 1s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fixture_.connections().size(), 1u);
  EXPECT_EQ(log_.text().find("warning remote access:"), std::string::npos);
}

TEST_F(IntroducerTest, CommandsAndEnrolmentsAnswerAndRestartAfterTheResult) {
  struct Restarts {
    std::mutex mu;
    std::vector<std::pair<FleetAfterStep, Clock::time_point>> asked;
  };
  auto restarts = std::make_shared<Restarts>();
  IntroducerOptions o;
  o.work = scripted_work();
  o.work.run_command = [](const Command& c) -> FleetCommandOutcome {
    if (c.cmd == "panic") throw std::runtime_error("boom");
    if (c.cmd == "reboot") return {"restarting", true, FleetAfterStep::kRestartComputer};
    return {"done " + c.cmd, true, FleetAfterStep::kRestartHost};
  };
  o.work.restart = [restarts](FleetAfterStep after) {
    std::lock_guard lock(restarts->mu);
    restarts->asked.push_back({after, Clock::now()});
  };
  switch_on();
  start(std::move(o));
  ASSERT_TRUE(ready_on(0));
  const std::string assertion =
      R"("assertion":{"id":"k","clientDataJSON":"a","authenticatorData":"b","signature":"c"})";
  auto sent_at = Clock::now();
  fixture_.send_text(R"({"t":"command","id":"c1","cmd":"x",)" + assertion + "}");
  ASSERT_TRUE(fixture_.wait_for(
      [](const Conns& c) { return has_text(c, 0, R"({"t":"result","id":"c1","ok":true,"message":"done x"})"); }));
  {
    std::lock_guard lock(restarts->mu);
    EXPECT_TRUE(restarts->asked.empty());
  }
  auto until = Clock::now() + 3s;
  for (;;) {
    {
      std::lock_guard lock(restarts->mu);
      if (!restarts->asked.empty() || Clock::now() > until) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  {
    std::lock_guard lock(restarts->mu);
    ASSERT_EQ(restarts->asked.size(), 1u);
    EXPECT_EQ(restarts->asked[0].first, FleetAfterStep::kRestartHost);
    EXPECT_GE(restarts->asked[0].second - sent_at, 300ms);
  }

  fixture_.send_text(R"({"t":"command","id":"c2","cmd":"panic",)" + assertion + "}");
  fixture_.send_text(R"({"t":"enroll","id":"e1","cred":"a","key":"b","mac":"c"})");
  ASSERT_TRUE(fixture_.wait_for([](const Conns& c) {
    return has_text(c, 0, R"({"t":"result","id":"c2","ok":false,"message":"the action failed"})") &&
           has_text(c, 0, R"({"t":"result","id":"e1","ok":false,"message":"no enrollment is open: )");
  }));
  // A restart asked for after the link dropped is still made.
  fixture_.send_text(R"({"t":"command","id":"c3","cmd":"reboot",)" + assertion + "}");
  ASSERT_TRUE(fixture_.wait_for([](const Conns& c) { return has_text(c, 0, R"("id":"c3")"); }));
  fixture_.drop();
  until = Clock::now() + 3s;
  for (;;) {
    {
      std::lock_guard lock(restarts->mu);
      if (restarts->asked.size() == 2 || Clock::now() > until) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  std::lock_guard lock(restarts->mu);
  ASSERT_EQ(restarts->asked.size(), 2u);
  EXPECT_EQ(restarts->asked[1].first, FleetAfterStep::kRestartComputer);
}

TEST_F(IntroducerTest, AtMostFourOffersAreAnsweredAtOnce) {
  struct Gate {
    std::mutex mu;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  IntroducerOptions o;
  o.work = scripted_work();
  o.work.answer_offer = [gate](Offer offer, HostKey, rtc::IntroducerOutbox outbox,
                               rtc::BridgeEndpoint) -> boost::asio::awaitable<void> {
    boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor);
    for (;;) {
      {
        std::lock_guard lock(gate->mu);
        if (gate->open) break;
      }
      wait.expires_after(5ms);
      co_await wait.async_wait(boost::asio::use_awaitable);
    }
    outbox.push(AnswerError{offer.session, "answered"});
  };
  switch_on();
  start(std::move(o));
  ASSERT_TRUE(ready_on(0));
  for (int i = 1; i <= 5; ++i) {
    fixture_.send_text(R"({"t":"offer","session":"s)" + std::to_string(i) + R"(","sdp":"v=0"})");
  }
  ASSERT_TRUE(fixture_.wait_for([](const Conns& c) {
    return has_text(c, 0, R"({"t":"error","session":"s5","msg":"the host couldn't answer"})");
  }));
  EXPECT_TRUE(wait_log("warning remote peer: refused (at most 4 offers at once and 16 remote peers)"));
  {
    std::lock_guard lock(gate->mu);
    gate->open = true;
  }
  ASSERT_TRUE(fixture_.wait_for([](const Conns& c) { return count(c[0].texts, R"("msg":"answered")") == 4; }));
  // Room again once they are done.
  fixture_.send_text(R"({"t":"offer","session":"s6","sdp":"v=0"})");
  ASSERT_TRUE(fixture_.wait_for([](const Conns& c) { return count(c[0].texts, R"("msg":"answered")") == 5; }));
}

// The link's defaults are the fleet's own checks: a command that isn't one,
// and an enrolment while none is open, are refused with their reasons.
TEST(IntroducerDefaults, CommandsAndEnrolmentsGoToTheFleet) {
  testing::ConfigEnv env;
  auto w = introducer_default_work();
  auto outcome = w.run_command(Command{"c", "{}", {}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, "not a command: missing field `v` at line 1 column 2");
  EXPECT_EQ(outcome.after, FleetAfterStep::kNone);
  auto enrolled = w.enroll(Enroll{"e", "a", "b", "c"});
  ASSERT_FALSE(enrolled.ok());
  EXPECT_TRUE(enrolled.message().starts_with("no enrollment is open: run quelt fleet manage")) << enrolled.message();
}

// Secure and plain service bases with a path of their own.
class IntroducerBaseTest : public ::testing::TestWithParam<bool> {};

TEST_P(IntroducerBaseTest, TheBasesPathStaysInFrontOfTheSignalPath) {
  const bool secure = GetParam();
  testing::ConfigEnv env;
  testing::TempDir certs;
  std::optional<testing::RendezvousFixture::Tls> tls;
  if (secure) {
    ASSERT_TRUE(testing::make_test_ca(certs.path().string()));
    tls = testing::RendezvousFixture::Tls{(certs / "server.pem").string(), (certs / "server.key").string()};
  }
  testing::ScopedEnv roots("SSL_CERT_FILE",
                           secure ? std::optional<std::string>((certs / "ca.pem").string()) : std::nullopt);
  testing::RendezvousFixture fixture(tls);
  testing::ScopedEnv base("QUELT_BASE", fixture.base_url() + "/relay/v1");
  std::filesystem::create_directories(env.config() / "remote");
  env.write_config("remote/enabled", "1");
  auto rt = Runtime::build(2);
  ASSERT_TRUE(rt.ok());
  IntroducerOptions o;
  o.timings = short_timings();
  boost::asio::co_spawn((*rt)->context(), introducer_loop({"127.0.0.1", 1}, o), boost::asio::detached);
  // A loaded machine may see the first link go quiet and a later one sign in.
  ASSERT_TRUE(fixture.wait_for(
      [](const Conns& c) { return std::any_of(c.begin(), c.end(), [](const auto& one) { return one.auth_ok; }); }));
  auto key = host_key_load_or_create("host-key.pk8");
  ASSERT_TRUE(key.ok());
  for (const auto& one : fixture.connections()) EXPECT_EQ(one.target, "/relay/v1/signal/host/" + key->host_id());
  std::filesystem::remove(env.config() / "remote" / "enabled");
  for (int i = 0; i < 200 && remote_state() != RemoteState::kOff; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(150ms);
  rt->reset();
}

INSTANTIATE_TEST_SUITE_P(WsAndWss, IntroducerBaseTest, ::testing::Bool());

TEST(IntroducerTls, AServerOutsideTheTrustedRootsIsRefused) {
  testing::ConfigEnv env;
  testing::TempDir certs;
  ASSERT_TRUE(testing::make_test_ca(certs.path().string()));
  testing::ScopedEnv roots("SSL_CERT_FILE", (certs / "nothing.pem").string());
  testing::RendezvousFixture fixture(
      testing::RendezvousFixture::Tls{(certs / "server.pem").string(), (certs / "server.key").string()});
  testing::ScopedEnv base("QUELT_BASE", fixture.base_url());
  auto rt = Runtime::build(2);
  ASSERT_TRUE(rt.ok());
  std::chrono::milliseconds delay = 1s;
  IntroducerOptions o;
  o.timings = short_timings();
  auto ended = testing::run_or_abort((*rt)->context(), introducer_run(delay, {"127.0.0.1", 1}, o));
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.message().rfind("connecting to the introducer: TLS: ", 0), 0u) << ended.message();
  EXPECT_TRUE(fixture.connections().empty());
}

}  // namespace
}  // namespace quelt::remote

namespace quelt::remote {
namespace {

TEST(IntroducerOpen, AServiceThatNeverAnswersCantHoldTheOpening) {
  testing::ConfigEnv env;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  boost::asio::ip::tcp::socket held(io);
  acceptor.async_accept(held, [](const boost::system::error_code&) {});
  std::thread server([&] { io.run(); });
  testing::ScopedEnv base("QUELT_BASE", "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()));
  auto rt = Runtime::build(2);
  ASSERT_TRUE(rt.ok());
  std::chrono::milliseconds delay = 1s;
  IntroducerOptions o;
  o.timings = short_timings();
  o.timings.open_limit = 300ms;
  auto began = std::chrono::steady_clock::now();
  auto ended = testing::run_or_abort((*rt)->context(), introducer_run(delay, {"127.0.0.1", 1}, o));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.message(), "connecting to the introducer: WebSocket upgrade: no answer within 300 ms");
  io.stop();
  server.join();
}

}  // namespace
}  // namespace quelt::remote
