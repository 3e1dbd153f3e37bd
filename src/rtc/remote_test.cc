#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/runtime.h"
#include "rtc/answer_wait.h"
#include "rtc/async.h"
#include "rtc/remote_answer.h"
#include "rtc/remote_setup.h"
#include "rtc/rtc_clock_testing.h"
#include "rtc/rtc_testdata.h"
#include "rtc/signed_text.h"
#include "state/host_key.h"
#include "testing/log_capture.h"
#include "testing/run_awaitable.h"
#include "testing/temp_dir.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"

namespace quelt::rtc {
namespace {

using namespace std::chrono_literals;
using messages::rendezvous::IceServer;
using testing::at_ms;

TEST(IceServers, UrlsOfEveryScheme) {
  struct Case {
    const char* url;
    bool ok;
    IceServerUrl::Scheme scheme;
    const char* host;
    uint16_t port;
    IceServerUrl::Transport transport;
  };
  using S = IceServerUrl::Scheme;
  using T = IceServerUrl::Transport;
  const Case cases[] = {
      {"stun:stun.example.org", true, S::kStun, "stun.example.org", 3478, T::kUdp},
      {"stun:stun.example.org:19302", true, S::kStun, "stun.example.org", 19302, T::kUdp},
      {"stuns:s.example", true, S::kStuns, "s.example", 5349, T::kUdp},
      {"turn:10.0.0.1:3479?transport=tcp", true, S::kTurn, "10.0.0.1", 3479, T::kTcp},
      {"turn:[2001:db8::1]:3478?transport=udp", true, S::kTurn, "2001:db8::1", 3478, T::kUdp},
      {"turns:t.example", true, S::kTurns, "t.example", 5349, T::kTcp},
      {"turn:2001:db8::1", false, S::kTurn, "", 0, T::kUdp},
      {"stun:s.example?transport=udp", false, S::kStun, "", 0, T::kUdp},
      {"turns:t.example?transport=udp", false, S::kTurns, "", 0, T::kUdp},
      {"turn:t.example:0", false, S::kTurn, "", 0, T::kUdp},
      {"turn:t.example:", false, S::kTurn, "", 0, T::kUdp},
      {"http://x", false, S::kStun, "", 0, T::kUdp},
      {"stun:", false, S::kStun, "", 0, T::kUdp},
      {"stun:a b", false, S::kStun, "", 0, T::kUdp},
  };
  for (const auto& c : cases) {
    auto u = ice_url_parse(c.url);
    ASSERT_EQ(u.has_value(), c.ok) << c.url;
    if (!u) continue;
    EXPECT_EQ(u->scheme, c.scheme) << c.url;
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
    EXPECT_EQ(u->transport, c.transport) << c.url;
  }
}

TEST(RemoteSetup, ThePublicStunServerComesFirstThenTheOffers) {
  const auto none = rtc_ice_servers({});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].scheme, IceServerUrl::Scheme::kStun);
  EXPECT_EQ(none[0].port, 3478);
  EXPECT_TRUE(none[0].username.empty() && none[0].credential.empty());
  const auto two = rtc_ice_servers(
      {IceServer{{"stun:a.example:3478"}, "", ""}, IceServer{{"turn:b.example?transport=tcp", "not a url"}, "u", "p"}});
  ASSERT_EQ(two.size(), 3u);
  EXPECT_EQ(two[0], none[0]);
  EXPECT_EQ(two[1].host, "a.example");
  EXPECT_EQ(two[2].host, "b.example");
  EXPECT_EQ(two[2].username, "u");
  EXPECT_EQ(two[2].credential, "p");
}

TEST(RemoteSetup, RtpIsOffOnlyForExactlyZero) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  const Case cases[] = {{std::nullopt, true}, {"0", false}, {"00", true}, {"false", true}, {"", true}, {"1", true}};
  for (const auto& c : cases) {
    quelt::testing::ScopedEnv env("QUELT_REMOTE_RTP", c.value);
    EXPECT_EQ(remote_rtp_enabled(), c.on) << c.value.value_or("(unset)");
  }
}

TEST(RemoteSetup, TheTestPortCountsInTestModeOnly) {
  quelt::testing::ScopedEnv port("QUELT_TEST_RTC_PORT", "5555");
  EXPECT_EQ(rtc_bind_addresses(), (std::vector<std::string>{"0.0.0.0:0", "[::]:0"}));
  const quelt::testing::ScopedTestMode test_mode;
  EXPECT_EQ(rtc_bind_addresses(), (std::vector<std::string>{"0.0.0.0:5555"}));
  quelt::testing::ScopedEnv unset("QUELT_TEST_RTC_PORT", std::nullopt);
  EXPECT_EQ(rtc_bind_addresses(), (std::vector<std::string>{"0.0.0.0:0", "[::]:0"}));
}

TEST(RemoteSetup, TracksAreNamedByTheirSectionWithRandomSsrcs) {
  auto a = remote_track_spec(0), b = remote_track_spec(3);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->stream_id, "quelt-display-0");
  EXPECT_EQ(a->track_id, "quelt-video-0");
  EXPECT_EQ(a->label, "display 0");
  EXPECT_EQ(b->track_id, "quelt-video-3");
  EXPECT_NE(a->ssrc, a->rtx_ssrc);
  EXPECT_NE(a->ssrc, b->ssrc);
  MediaEngine e;
  auto cell = remote_interceptors(e);
  ASSERT_TRUE(cell.ok());
  EXPECT_EQ((*cell)->get(), 5'000'000);
  EXPECT_EQ(e.video_feedback, std::vector<std::string>{"transport-cc"});
}

TEST(AnswerWait, EndsAtGatheringTheShortcutOrTheLimit) {
  struct Case {
    const char* what;
    bool offer_servers;
    std::optional<double> gathered_ms;
    std::optional<std::pair<double, CandidateFlags>> flags;
    double ends_ms;
  };
  const Case cases[] = {
      {"nothing: the limit", false, std::nullopt, std::nullopt, 1500},
      {"nothing, with the offer's servers", true, std::nullopt, std::nullopt, 2500},
      {"gathering done", false, 300, std::nullopt, 300},
      {"srflx, then 50 ms", false, std::nullopt, std::pair{200.0, CandidateFlags{true, false}}, 250},
      {"srflx alone isn't enough with the offer's servers", true, std::nullopt,
       std::pair{200.0, CandidateFlags{true, false}}, 2500},
      {"srflx and relay with the offer's servers", true, std::nullopt, std::pair{400.0, CandidateFlags{true, true}},
       450},
      {"a relay alone is no shortcut", false, std::nullopt, std::pair{100.0, CandidateFlags{false, true}}, 1500},
      {"gathering before the shortcut ends", false, 220, std::pair{200.0, CandidateFlags{true, false}}, 220},
      {"the limit before a late shortcut", false, std::nullopt, std::pair{1480.0, CandidateFlags{true, false}}, 1500},
  };
  for (const auto& c : cases) {
    AnswerWait w(c.offer_servers, at_ms(0));
    if (c.flags) w.on_flags(c.flags->second, at_ms(c.flags->first));
    if (c.gathered_ms) w.on_gathered(at_ms(*c.gathered_ms));
    EXPECT_EQ(w.deadline(), at_ms(c.ends_ms)) << c.what;
    EXPECT_FALSE(w.over(at_ms(c.ends_ms - 1))) << c.what;
    EXPECT_TRUE(w.over(at_ms(c.ends_ms))) << c.what;
  }
}

class Remote : public ::testing::Test {
 protected:
  void SetUp() override { rt_ = Runtime::build(2).value(); }
  boost::asio::any_io_executor ex() { return rt_->context().get_executor(); }
  std::unique_ptr<Runtime> rt_;
};

TEST_F(Remote, AQueueEndsWithItsSendersAndDropsForAGoneReceiver) {
  auto [tx, rx] = AsyncQueue<int>::make(ex());
  auto tx2 = tx;
  EXPECT_TRUE(tx.push(1));
  EXPECT_TRUE(tx2.push(2));
  tx = {};
  EXPECT_EQ(quelt::testing::run_awaitable(*rt_, rx.next()), std::optional<int>(1));
  EXPECT_EQ(quelt::testing::run_awaitable(*rt_, rx.next()), std::optional<int>(2));
  std::thread later([t = std::move(tx2)]() mutable {
    std::this_thread::sleep_for(50ms);
    t.push(3);
  });
  EXPECT_EQ(quelt::testing::run_awaitable(*rt_, rx.next()), std::optional<int>(3));
  later.join();
  // Every sender gone: the end.
  auto end = quelt::testing::run_awaitable(*rt_, rx.next(), 2s);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, std::nullopt);
  auto [tx3, rx3] = AsyncQueue<int>::make(ex());
  rx3 = {};
  EXPECT_FALSE(tx3.push(4));
}

TEST_F(Remote, WaitingForTheConnectionEndsOnConnectedOrOnWhatComesAfter) {
  struct Case {
    const char* what;
    std::vector<PeerState> states;
    bool drop;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"connecting, then connected", {PeerState::kConnecting, PeerState::kConnected}, false, std::nullopt},
      {"connecting, then failed", {PeerState::kConnecting, PeerState::kFailed}, false, "connection failed"},
      {"closed", {PeerState::kClosed}, false, "connection failed"},
      {"disconnected", {PeerState::kDisconnected}, false, "connection failed"},
      {"the peer dropped", {PeerState::kConnecting}, true, "the peer is gone"},
  };
  for (const auto& c : cases) {
    auto [tx, rx] = Latest<PeerState>::make(PeerState::kNew, ex());
    std::thread peer([&tx = tx, &c] {
      for (auto s : c.states) {
        std::this_thread::sleep_for(20ms);
        tx.set(s);
      }
      if (c.drop) tx = {};
    });
    auto r = quelt::testing::run_awaitable(*rt_, remote_wait_connected(rx), 5s);
    peer.join();
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->ok(), !c.error) << c.what;
    if (c.error) {
      EXPECT_EQ(r->message(), *c.error) << c.what;
    }
  }
  // Connected before anyone looked, failed later: success.
  auto [tx, rx] = Latest<PeerState>::make(PeerState::kConnected, ex());
  auto r = quelt::testing::run_awaitable(*rt_, remote_wait_connected(rx));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok());
  tx.set(PeerState::kFailed);
}

TEST_F(Remote, ABadOfferGetsTheFixedErrorAndTheDetailGoesToTheLog) {
  quelt::testing::LogCapture log;
  auto key = HostKey::generate();
  ASSERT_TRUE(key.ok());
  auto [tx, rx] = AsyncQueue<messages::ToIntroducer>::make(ex());
  struct Case {
    const char* what;
    std::string sdp;
    const char* logged;
  };
  const Case cases[] = {
      {"not SDP", "hello", "remote peer: a malformed offer"},
      {"too long", "v=0\r\n" + std::string(200'000, 'x'),
       "remote peer: a malformed offer: the description is too long"},
      {"no fingerprint",
       "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:0\r\na=ice-ufrag:abcd\r\n"
       "a=ice-pwd:abcdefghijklmnopqrstuvwx\r\n",
       "remote peer: an unusable offer: the offer has no certificate fingerprint"},
  };
  for (const auto& c : cases) {
    messages::rendezvous::Offer o{std::string("session-") + c.what, c.sdp, std::nullopt, {}};
    ASSERT_TRUE(quelt::testing::run_to_end(*rt_, remote_answer_offer(o, *key, tx, {}, {}), 10s)) << c.what;
    auto msg = rx.try_next();
    ASSERT_TRUE(msg) << c.what;
    const auto* e = std::get_if<messages::rendezvous::AnswerError>(&*msg);
    ASSERT_TRUE(e) << c.what;
    EXPECT_EQ(e->session, o.session);
    EXPECT_EQ(e->msg, "the host couldn't answer");
    EXPECT_NE(log.text().find(std::string("warning ") + c.logged), std::string::npos) << log.text();
  }
  // Everything made for those offers is gone.
  for (int i = 0; i < 200 && rtc_live_counts() != LiveCounts{}; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(rtc_live_counts(), LiveCounts{});
}

// The vector every signer and checker shares: its text is written out in
// full, and its signature was made elsewhere with the key it names.
TEST(SignedText, TheSharedVectorVerifiesAndOneChangedByteDoesNot) {
  const auto v = nlohmann::json::parse(testing::testdata("signed_text.json"));
  const std::string offer = v["offer"], answer = v["answer"];
  const std::string text = rtc_signed_text(offer, answer);
  EXPECT_EQ(text, v["text"].get<std::string>());
  const auto key = base64::decode_url(v["key"].get<std::string>());
  const auto sig = base64::decode_url(v["sig"].get<std::string>());
  ASSERT_TRUE(key && sig);
  auto u8 = [](const std::string& s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  EXPECT_TRUE(p256_verify(u8(*key), u8(text), u8(*sig)));
  std::string changed_offer = offer, changed_answer = answer;
  changed_offer[5] ^= 1;
  changed_answer.back() ^= 1;
  EXPECT_FALSE(p256_verify(u8(*key), u8(rtc_signed_text(changed_offer, answer)), u8(*sig)));
  EXPECT_FALSE(p256_verify(u8(*key), u8(rtc_signed_text(offer, changed_answer)), u8(*sig)));
  // Without the "--" line the text is another one.
  EXPECT_FALSE(p256_verify(u8(*key), u8("quelt-rtc-v1\n" + offer + "\n" + answer), u8(*sig)));
}

}  // namespace
}  // namespace quelt::rtc
