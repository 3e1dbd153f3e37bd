#include "remote/bridge.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>

#include "base/task_group.h"
#include "rate/demand.h"
#include "rate/flow_masks.h"
#include "remote/registry.h"
#include "rtc/channel_pair_testing.h"
#include "session/routines.h"
#include "testing/log_capture.h"
#include "webtransport/wt_test_fixture.h"

namespace quelt::remote {
namespace {

using namespace std::chrono_literals;
using rtc::ChannelEvent;
using rtc::DataChannel;
using rtc::PeerState;

// The local endpoint's side: what the bridge brought, and what it sends down.
struct ServerSide {
  std::mutex mu;
  std::vector<std::string> paths;
  std::vector<std::vector<uint8_t>> datagrams_up;
  std::vector<std::string> uni_up;
  std::optional<wt::SessionClose> closed;
  wt::Session session;
};

std::string text_of(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

wt::Task<std::string> read_all(wt::RecvStream s) {
  std::string out;
  for (;;) {
    auto c = co_await s.read_some(65'536);
    if (!c) co_return out;
    out += text_of(c->bytes);
    if (c->fin) co_return out;
  }
}

wt::Task<void> serve_session(std::shared_ptr<ServerSide> side, wt::Session s) {
  auto ex = co_await boost::asio::this_coro::executor;
  {
    std::lock_guard lock(side->mu);
    side->session = s;
  }
  // The control stream: everything it brought back, prefixed.
  boost::asio::co_spawn(
      ex,
      [s]() mutable -> wt::Task<void> {
        auto bidi = co_await s.accept_bidi();
        if (!bidi) co_return;
        std::string got = co_await read_all(bidi->recv);
        (void)co_await bidi->send.write(wt::bytes("echo:" + got));
        (void)co_await bidi->send.finish();
      },
      boost::asio::detached);
  boost::asio::co_spawn(
      ex,
      [s, side]() mutable -> wt::Task<void> {
        for (;;) {
          auto uni = co_await s.accept_uni();
          if (!uni) co_return;
          std::string got = co_await read_all(*uni);
          std::lock_guard lock(side->mu);
          side->uni_up.push_back(got);
        }
      },
      boost::asio::detached);
  boost::asio::co_spawn(
      ex,
      [s, side]() mutable -> wt::Task<void> {
        for (;;) {
          auto d = co_await s.recv_datagram();
          if (!d) co_return;
          std::lock_guard lock(side->mu);
          side->datagrams_up.push_back(*d);
        }
      },
      boost::asio::detached);
  auto closed = co_await s.closed();
  std::lock_guard lock(side->mu);
  side->closed = closed;
}

class BridgeTest : public wt::WebTransportTest {
 protected:
  template <class P>
  bool wait(P done, std::chrono::milliseconds limit = 5s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(side_->mu);
        if (done(*side_)) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  std::shared_ptr<ServerSide> side_ = std::make_shared<ServerSide>();
};

wt::Task<std::vector<ChannelEvent>> messages_until_end(DataChannel c) {
  std::vector<ChannelEvent> out;
  for (;;) {
    ChannelEvent ev = co_await c.next_event();
    if (ev.kind == ChannelEvent::Kind::kEnd || ev.kind == ChannelEvent::Kind::kClose) co_return out;
    if (ev.kind != ChannelEvent::Kind::kMessage) continue;
    out.push_back(ev);
    if (ev.text && text_of(ev.data) == "end") co_return out;
  }
}

TEST_F(BridgeTest, ChannelsByLabelBecomeTheSessionsStreamsAndDatagrams) {
  testing::LogCapture log;
  spdlog::default_logger()->set_level(spdlog::level::debug);
  auto ep = bind();
  ASSERT_TRUE(ep.ok());
  boost::asio::co_spawn(
      io_,
      [](wt::Endpoint ep, std::shared_ptr<ServerSide> side) -> wt::Task<void> {
        auto ex = co_await boost::asio::this_coro::executor;
        for (;;) {
          auto in = co_await ep.next();
          if (!in) co_return;
          {
            std::lock_guard lock(side->mu);
            side->paths.push_back(in->request().path);
          }
          auto s = co_await in->accept();
          if (s) boost::asio::co_spawn(ex, serve_session(side, *s), boost::asio::detached);
        }
      }(*ep, side_),
      boost::asio::detached);

  auto ex = io_.get_executor();
  rtc::testing::Pair pair(ex);
  ASSERT_TRUE(pair.wait_up());
  auto [channels_in, channels_out] = rtc::AsyncQueue<DataChannel>::make(ex);
  auto host_channels = std::make_shared<rtc::AsyncQueue<DataChannel>::Sender>(std::move(channels_in));
  pair.b->on_incoming = [host_channels](DataChannel c) { host_channels->push(std::move(c)); };
  std::mutex browser_mu;
  std::vector<DataChannel> opened_by_host;
  pair.a->on_incoming = [&](DataChannel c) {
    std::lock_guard lock(browser_mu);
    opened_by_host.push_back(std::move(c));
  };
  auto [state_tx, state_rx] = rtc::Latest<PeerState>::make(PeerState::kConnected, ex);

  rate::VideoDemandMap demand;
  rate::FlowMaskBoard board;
  std::atomic<bool> slow_link{false};
  BridgeServices services;
  services.io = &io_;
  services.cert_hash = [this] { return hash_; };
  services.target_bitrate = [] { return 0u; };
  services.cap_slow_link = [&] { slow_link = true; };
  services.demand = &demand;
  services.masks = &board;
  services.bridge_key = "k3y";
  BridgePeer peer;
  peer.data_channels = std::move(channels_out);
  peer.state = std::move(state_rx);
  peer.create_channel = [&pair](std::string label) -> boost::asio::awaitable<Result<DataChannel>> {
    co_return rtc::testing::on_rtc([&] { return pair.b->channels->create(label, {}); });
  };
  peer.browser = ip_parse("10.0.0.7");
  peer.endpoint = {"127.0.0.1", ep->port()};
  const size_t registered = remote_peer_count();
  const size_t tasks_before = task_groups_running();

  auto ended = boost::asio::co_spawn(io_, remote_bridge_peer(std::move(peer), services), boost::asio::use_future);
  ASSERT_TRUE(wait([](ServerSide& s) { return bool(s.session); }));
  for (int i = 0; i < 200 && !slow_link; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(slow_link);
  EXPECT_EQ(remote_peer_count(), registered + 1);
  ASSERT_EQ(side_->paths.size(), 1u);
  EXPECT_EQ(side_->paths[0].rfind("/rtc?peer=10.0.0.7:0&b=", 0), 0u) << side_->paths[0];
  EXPECT_TRUE(side_->paths[0].ends_with("&k=k3y")) << side_->paths[0];
  EXPECT_EQ(side_->paths[0].find("video=rtp"), std::string::npos);
  EXPECT_EQ(log.text().find("k3y"), std::string::npos);
  EXPECT_NE(log.text().find("info remote peer connected (10.0.0.7)"), std::string::npos);

  auto create = [&](const char* label) {
    return rtc::testing::on_rtc([&] { return pair.a->channels->create(label, {}); }).value();
  };
  // "bi": bytes up, "end" finishes; the answer comes down, then "end".
  DataChannel bi = create("bi");
  ASSERT_TRUE(bi.send(wt::bytes("hello")).ok());
  ASSERT_TRUE(bi.send_text("end").ok());
  auto down = run(messages_until_end(bi));
  ASSERT_EQ(down.size(), 2u);
  EXPECT_EQ(text_of(down[0].data), "echo:hello");
  EXPECT_TRUE(down[1].text);
  EXPECT_EQ(text_of(down[1].data), "end");

  // "uni": texts other than exactly "end" are ignored.
  DataChannel uni = create("uni");
  ASSERT_TRUE(uni.send(wt::bytes("up1")).ok());
  ASSERT_TRUE(uni.send_text("End").ok());
  ASSERT_TRUE(uni.send_text("end ").ok());
  ASSERT_TRUE(uni.send(wt::bytes("+up2")).ok());
  ASSERT_TRUE(uni.send_text("end").ok());
  ASSERT_TRUE(wait([](ServerSide& s) { return !s.uni_up.empty(); }));
  EXPECT_EQ(side_->uni_up[0], "up1+up2");

  // Any other label: one debug line.
  DataChannel other = create("control");
  EXPECT_TRUE(log.wait_for("debug ignoring data channel control", 10s)) << log.text();

  // "d" twice: each opening asks for keyframes; both go up; acks are read.
  DataChannel d1 = create("d");
  ASSERT_TRUE(wait([](ServerSide& s) { return s.datagrams_up.size() == 1; }));
  EXPECT_EQ(side_->datagrams_up[0], (std::vector<uint8_t>{4}));
  DataChannel d2 = create("d");
  ASSERT_TRUE(wait([](ServerSide& s) { return s.datagrams_up.size() == 2; }));
  const std::vector<uint8_t> ack{8, 0, 0, 0, 1, 0, 0, 0};
  const std::vector<uint8_t> short_one{8, 0, 0, 0, 1, 0, 0};
  ASSERT_TRUE(d1.send(ack).ok());
  ASSERT_TRUE(d2.send(short_one).ok());
  ASSERT_TRUE(wait([](ServerSide& s) { return s.datagrams_up.size() == 4; }));
  {
    std::lock_guard lock(side_->mu);
    EXPECT_NE(std::find(side_->datagrams_up.begin(), side_->datagrams_up.end(), ack), side_->datagrams_up.end());
    EXPECT_NE(std::find(side_->datagrams_up.begin(), side_->datagrams_up.end(), short_one), side_->datagrams_up.end());
  }
  // The ack goes up before the bridge's own loop takes it in and logs it.
  EXPECT_TRUE(log.wait_for("frames acknowledged", 10s)) << log.text();

  // Down: datagrams reach the newest "d" only; a host stream becomes a "uni"
  // channel of pieces of at most 16,384 bytes, then "end".
  std::vector<uint8_t> audio{2, 1, 2, 3};
  ASSERT_TRUE(side_->session.send_datagram(audio).ok());
  auto got = run([](DataChannel c) -> wt::Task<std::vector<uint8_t>> {
    for (;;) {
      ChannelEvent ev = co_await c.next_event();
      if (ev.kind == ChannelEvent::Kind::kMessage) co_return ev.data;
      if (ev.kind == ChannelEvent::Kind::kEnd) co_return std::vector<uint8_t>{};
    }
  }(d2));
  EXPECT_EQ(got, audio);
  EXPECT_EQ(d1.buffered_amount(), 0u);

  const std::string big(40'000, 'x');
  run([](wt::Session s, std::string body) -> wt::Task<void> {
    auto uni = co_await s.open_uni();
    if (!uni) co_return;
    (void)co_await uni->write(wt::bytes(body));
    (void)co_await uni->finish();
  }(side_->session, big));
  DataChannel host_uni;
  for (int i = 0; i < 400 && !host_uni; ++i) {
    {
      std::lock_guard lock(browser_mu);
      if (!opened_by_host.empty()) host_uni = opened_by_host.front();
    }
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(host_uni);
  EXPECT_EQ(host_uni.label(), "uni");
  auto pieces = run(messages_until_end(host_uni));
  ASSERT_GE(pieces.size(), 4u);
  std::string joined;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    EXPECT_FALSE(pieces[i].text);
    EXPECT_LE(pieces[i].data.size(), 16'384u);
    joined += text_of(pieces[i].data);
  }
  EXPECT_EQ(joined, big);
  EXPECT_EQ(text_of(pieces.back().data), "end");

  // The browser goes: the session closes with 0 "peer gone", nothing is left.
  state_tx.set(PeerState::kDisconnected);
  ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
  auto r = ended.get();
  EXPECT_TRUE(r.ok()) << r.message();
  // The relays of every channel still open ended with the peer.
  EXPECT_EQ(task_groups_running(), tasks_before);
  ASSERT_TRUE(wait([](ServerSide& s) { return s.closed.has_value(); }));
  EXPECT_EQ(side_->closed->code, 0u);
  EXPECT_EQ(side_->closed->reason, "peer gone");
  EXPECT_NE(log.text().find("info remote peer disconnected (10.0.0.7)"), std::string::npos);
  EXPECT_EQ(remote_peer_count(), registered);
  EXPECT_EQ(demand.size(), 0u);
  EXPECT_EQ(board.sessions(), 0u);
  host_channels->push({});  // nothing waits on it any more
}

TEST_F(BridgeTest, APeerThatNeverConnectsOrFailsFirstEndsTheBridge) {
  struct Case {
    std::optional<PeerState> later;
    const char* error;
  };
  const Case cases[] = {{std::nullopt, "the browser never connected"}, {PeerState::kFailed, "connection failed"}};
  for (const auto& c : cases) {
    const size_t tasks_before = task_groups_running();
    auto ex = io_.get_executor();
    auto [state_tx, state_rx] = rtc::Latest<PeerState>::make(PeerState::kConnecting, ex);
    auto [channels_in, channels_out] = rtc::AsyncQueue<DataChannel>::make(ex);
    BridgeServices services;
    services.io = &io_;
    services.connect_wait = 300ms;
    BridgePeer peer;
    peer.data_channels = std::move(channels_out);
    peer.state = std::move(state_rx);
    auto ended = boost::asio::co_spawn(io_, remote_bridge_peer(std::move(peer), services), boost::asio::use_future);
    if (c.later) state_tx.set(*c.later);
    ASSERT_EQ(ended.wait_for(3s), std::future_status::ready);
    auto r = ended.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), c.error);
    EXPECT_EQ(task_groups_running(), tasks_before);
  }
}

TEST(BridgePath, TheSessionPathCarriesPeerIdVideoAndKey) {
  EXPECT_EQ(bridge_session_path(std::nullopt, 3, false, "kk"), "/rtc?peer=0.0.0.0:0&b=3&k=kk");
  EXPECT_EQ(bridge_session_path(ip_parse("10.0.0.7"), 4, false, "kk"), "/rtc?peer=10.0.0.7:0&b=4&k=kk");
  EXPECT_EQ(bridge_session_path(ip_parse("2001:db8::1"), 12, true, "kk"),
            "/rtc?peer=[2001:db8::1]:0&b=12&video=rtp&k=kk");
  // The viewer session reads what the bridge writes.
  for (const char* ip : {"10.0.0.7", "2001:db8::1"}) {
    auto info = session::rtc_path_query_parse(bridge_session_path(ip_parse(ip), 12, true, "kk"), "kk");
    ASSERT_TRUE(info) << ip;
    EXPECT_EQ(info->client_ip, ip);
    EXPECT_EQ(info->bridge_id, 12u);
    EXPECT_TRUE(info->video_rtp);
  }
}

}  // namespace
}  // namespace quelt::remote
