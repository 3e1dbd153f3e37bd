#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "base/runtime.h"
#include "rtc/async.h"
#include "rtc/peer.h"
#include "rtc/sdp.h"
#include "rtc/sdp_answer.h"
#include "testing/run_awaitable.h"

namespace quelt::rtc {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

std::string text_of(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }
std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(DataAnswer, TheAnswerSettlesTheRolesAndTheLimits) {
  struct Case {
    const char* setup;
    const char* extra;
    bool ok;
    bool dtls_client;
    uint64_t max_send;
  };
  const Case cases[] = {
      {"active", "a=max-message-size:100000\r\n", true, false, 100000},
      {"passive", "", true, true, kDefaultRemoteMaxMessageSize},
      {"actpass", "", false, false, 0},
  };
  std::string fingerprint = "AB";
  for (int i = 1; i < 32; ++i) fingerprint += ":AB";
  for (const auto& c : cases) {
    const std::string sdp = std::string("v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n") +
                            "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n" +
                            "a=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuv\r\n"
                            "a=fingerprint:sha-256 " +
                            fingerprint + "\r\na=setup:" + c.setup + "\r\na=mid:0\r\n" + "a=sctp-port:5001\r\n" +
                            c.extra;
    auto parsed = sdp_parse(sdp);
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    auto summary = offer_read(*parsed);
    ASSERT_TRUE(summary.ok()) << summary.message();
    auto a = data_answer_read(*summary);
    ASSERT_EQ(a.ok(), c.ok) << c.setup;
    if (!a.ok()) continue;
    EXPECT_EQ(a->dtls_client, c.dtls_client) << c.setup;
    EXPECT_EQ(a->negotiation.remote_sctp_port, 5001);
    EXPECT_EQ(a->negotiation.remote_max_message_size, c.max_send) << c.setup;
  }
}

// Two of our own peers on loopback: one offers, one answers.
struct OfferSide {
  PeerConnection peer;
  std::shared_ptr<AsyncQueue<DataChannel>::Sender> channels_tx;
  AsyncQueue<DataChannel>::Receiver channels;
  std::shared_ptr<Latest<PeerState>::Sender> state_tx;
  Latest<PeerState>::Receiver state;
  std::shared_ptr<AsyncQueue<bool>::Sender> gathered_tx;
  AsyncQueue<bool>::Receiver gathered;
};

asio::awaitable<Result<OfferSide>> make_offer_side(bool offerer) {
  auto ex = co_await asio::this_coro::executor;
  OfferSide s;
  auto [ctx, crx] = AsyncQueue<DataChannel>::make(ex);
  auto [stx, srx] = Latest<PeerState>::make(PeerState::kNew, ex);
  auto [gtx, grx] = AsyncQueue<bool>::make(ex);
  s.channels_tx = std::make_shared<AsyncQueue<DataChannel>::Sender>(std::move(ctx));
  s.channels = std::move(crx);
  s.state_tx = std::make_shared<Latest<PeerState>::Sender>(std::move(stx));
  s.state = std::move(srx);
  s.gathered_tx = std::make_shared<AsyncQueue<bool>::Sender>(std::move(gtx));
  s.gathered = std::move(grx);
  PeerConfig config;
  config.bind_addresses = {"127.0.0.1:0"};
  config.offerer = offerer;
  PeerEvents events;
  events.data_channel = [tx = s.channels_tx](DataChannel c) { tx->push(std::move(c)); };
  events.state = [tx = s.state_tx](PeerState st) { tx->set(st); };
  events.gathering_done = [tx = s.gathered_tx] { tx->push(true); };
  auto creating = PeerConnection::create(std::move(config), std::move(events));
  auto peer = co_await std::move(creating);
  if (!peer.ok()) co_return peer.error();
  s.peer = std::move(*peer);
  co_return s;
}

asio::awaitable<std::optional<ChannelEvent>> next_message(DataChannel c) {
  for (;;) {
    auto ev = co_await c.next_event();
    if (ev.kind == ChannelEvent::Kind::kMessage) co_return ev;
    if (ev.kind == ChannelEvent::Kind::kEnd) co_return std::nullopt;
  }
}

struct OfferOutcome {
  std::string error;
  std::string offer, answer;
  uint16_t d_stream = 0, bi_stream = 0, uni_stream = 0;
  std::string d_label_there, uni_label_here;
  std::string bi_there, bi_back, uni_here;
  PeerState offerer_state = PeerState::kNew;
};

asio::awaitable<OfferOutcome> offer_and_answer() {
  OfferOutcome o;
  auto oa = co_await make_offer_side(true);
  auto an = co_await make_offer_side(false);
  if (!oa.ok() || !an.ok()) {
    o.error = "create";
    co_return o;
  }
  OfferSide& off = *oa;
  OfferSide& ans = *an;
  // The unreliable channel goes before the offer, as the viewer's does.
  const ChannelOptions unreliable{false, 0, std::nullopt, "", 0};
  auto d = co_await off.peer.create_data_channel("d", unreliable);
  if (!d.ok()) {
    o.error = d.message();
    co_return o;
  }
  if (auto r = co_await off.peer.create_offer(); !r.ok()) {
    o.error = r.message();
    co_return o;
  }
  (void)co_await off.gathered.next();
  auto offer = co_await off.peer.local_description();
  o.offer = offer.value_or("");
  if (auto r = co_await ans.peer.set_remote_offer(o.offer); !r.ok()) {
    o.error = "offer refused: " + r.message();
    co_return o;
  }
  if (auto r = co_await ans.peer.create_answer(); !r.ok()) {
    o.error = r.message();
    co_return o;
  }
  (void)co_await ans.gathered.next();
  auto answer = co_await ans.peer.local_description();
  o.answer = answer.value_or("");
  if (auto r = co_await off.peer.set_remote_answer(o.answer); !r.ok()) {
    o.error = "answer refused: " + r.message();
    co_return o;
  }
  // "d" opens; the answerer hears of it.
  for (;;) {
    auto ev = co_await d->next_event();
    if (ev.kind == ChannelEvent::Kind::kOpen) break;
    if (ev.kind == ChannelEvent::Kind::kEnd) {
      o.error = "d ended";
      co_return o;
    }
  }
  o.d_stream = d->stream();
  auto d_there = co_await ans.channels.next();
  if (d_there) o.d_label_there = d_there->label();
  // A reliable channel of ours, echoed back.
  auto bi = co_await off.peer.create_data_channel("bi");
  if (!bi.ok()) {
    o.error = bi.message();
    co_return o;
  }
  o.bi_stream = bi->stream();
  (void)bi->send(bytes("ping"));
  auto bi_there = co_await ans.channels.next();
  if (!bi_there) {
    o.error = "no bi";
    co_return o;
  }
  if (auto m = co_await next_message(*bi_there)) o.bi_there = text_of(m->data);
  (void)bi_there->send(bytes("pong"));
  if (auto m = co_await next_message(*bi)) o.bi_back = text_of(m->data);
  // And one the answerer opens.
  auto uni = co_await ans.peer.create_data_channel("uni");
  if (uni.ok()) (void)uni->send(bytes("from the host"));
  auto uni_here = co_await off.channels.next();
  if (uni_here) {
    o.uni_label_here = uni_here->label();
    o.uni_stream = uni_here->stream();
    if (auto m = co_await next_message(*uni_here)) o.uni_here = text_of(m->data);
  }
  o.offerer_state = off.state.get();
  off.peer.close();
  ans.peer.close();
  co_return o;
}

TEST(Offerer, ADataOnlyOfferMeetsOurAnswerer) {
  auto rt = Runtime::build(2).value();
  auto o = quelt::testing::run_or_abort(rt->context(), offer_and_answer(), 20s);
  ASSERT_EQ(o.error, "");
  EXPECT_NE(o.offer.find("a=setup:actpass"), std::string::npos);
  EXPECT_NE(o.offer.find("a=sctp-port:5000"), std::string::npos);
  EXPECT_NE(o.offer.find("a=max-message-size:"), std::string::npos);
  EXPECT_EQ(o.offer.find("m=audio"), std::string::npos);
  EXPECT_EQ(o.offer.find("m=video"), std::string::npos);
  EXPECT_NE(o.answer.find("a=setup:active"), std::string::npos);
  // The answerer leads DTLS: our ids are odd, its even.
  EXPECT_EQ(o.d_stream % 2, 1);
  EXPECT_EQ(o.bi_stream % 2, 1);
  EXPECT_EQ(o.uni_stream % 2, 0);
  EXPECT_EQ(o.d_label_there, "d");
  EXPECT_EQ(o.bi_there, "ping");
  EXPECT_EQ(o.bi_back, "pong");
  EXPECT_EQ(o.uni_label_here, "uni");
  EXPECT_EQ(o.uni_here, "from the host");
  EXPECT_EQ(o.offerer_state, PeerState::kConnected);
  // Both peers, their agents, associations and channels go.
  for (int i = 0; i < 200 && rtc_live_counts() != LiveCounts{}; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(rtc_live_counts(), LiveCounts{});
}

}  // namespace
}  // namespace quelt::rtc
