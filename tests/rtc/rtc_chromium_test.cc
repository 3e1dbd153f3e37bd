// Our WebRTC stack against headless Chromium, inside a network namespace of
// the test's own: the page offers, remote_answer_offer answers, the page
// checks the signature, and both sides connect; then the data channels, the
// H.264 track and what the chain does with Chromium's feedback.
#include "rtc_browser.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "codec/soft_encoder.h"
#include "rtc/remote_media.h"
#include "rtc/remote_setup.h"
#include "testing/turn_server.h"
#include "testmode/displays.h"

namespace quelt::rtc::testing {
namespace {

TEST_F(RtcBrowser, ChromiumReceivesH264InPacketizationModeOne) {
  const json caps = eval("h264Caps()");
  ASSERT_TRUE(caps.is_array());
  bool mode1 = false;
  for (const auto& line : caps) mode1 |= line.get<std::string>().find("packetization-mode=1") != std::string::npos;
  ASSERT_TRUE(mode1) << "this Chromium receives no H.264 in packetization mode 1: " << caps.dump();
}

// The bytes of a pattern message of size n, as the page makes them.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t j = 0; j < n; ++j) b[j] = uint8_t((j * 7 + n) & 255);
  return b;
}

TEST_F(RtcBrowser, ASignedAnswerConnectsAndTheDataChannelsCarryEverySize) {
  int id = 0;
  RemotePeerLink link = connect({{"videos", 2}}, &id);
  ASSERT_TRUE(link.peer);
  EXPECT_EQ(link.browser_address, "10.77.0.1");
  EXPECT_EQ(link.endpoint.port, 4433);
  ASSERT_TRUE(link.video);
  EXPECT_EQ(link.video->tracks.size(), 2u);
  EXPECT_EQ(link.video->cell->get(), 5'000'000);

  // The page's two channels, in the order it opened them, with their options.
  std::map<std::string, DataChannel> channels;
  for (int i = 0; i < 2; ++i) {
    auto c = run(link.data_channels.next());
    ASSERT_TRUE(c && *c);
    channels[(*c)->label()] = **c;
  }
  ASSERT_TRUE(channels.count("d") && channels.count("bi"));
  EXPECT_FALSE(channels["d"].options().ordered);
  EXPECT_EQ(channels["d"].options().max_retransmits, 0);
  EXPECT_TRUE(channels["bi"].options().ordered);
  EXPECT_FALSE(channels["bi"].options().max_retransmits);
  EXPECT_EQ(channels["bi"].stream() % 2, 1);

  // "bi" up: 1 byte to the message limit, then "end".
  const std::vector<size_t> sizes = {1, 2, 1000, 16384, 65535, 65536, 200000, 262144};
  const json max = eval("sendPattern(" + std::to_string(id) + ",'bi'," + json(sizes).dump() + ")");
  EXPECT_EQ(max, 262144);
  DataChannel bi = channels["bi"];
  auto read_all = [&]() -> boost::asio::awaitable<std::vector<ChannelEvent>> {
    std::vector<ChannelEvent> out;
    for (;;) {
      ChannelEvent ev = co_await bi.next_event();
      if (ev.kind == ChannelEvent::Kind::kEnd) break;
      if (ev.kind != ChannelEvent::Kind::kMessage) continue;
      out.push_back(ev);
      if (ev.text) break;
    }
    co_return out;
  };
  const auto got = run(read_all()).value_or(std::vector<ChannelEvent>{});
  ASSERT_EQ(got.size(), sizes.size() + 1);
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_FALSE(got[i].text);
    EXPECT_EQ(got[i].data, pattern(sizes[i])) << "message of " << sizes[i];
  }
  EXPECT_TRUE(got.back().text);
  EXPECT_EQ(std::string(got.back().data.begin(), got.back().data.end()), "end");

  // And down, waiting for the channel's flow control as the bridge does.
  auto send_all = [&]() -> boost::asio::awaitable<bool> {
    for (size_t n : sizes) {
      if (!(co_await bi.wait_writable()).ok()) co_return false;
      if (!bi.send(pattern(n)).ok()) co_return false;
    }
    co_return bi.send_text("end").ok();
  };
  EXPECT_EQ(run(send_all()), true);
  // One more than the browser takes is refused at once.
  EXPECT_FALSE(bi.send(pattern(262145)).ok());
  json r = json::object();
  for (int i = 0; i < 200 && !r.value("ended", false); ++i) {
    r = eval("received(" + std::to_string(id) + ",'bi')");
    if (!r.value("ended", false)) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(r.value("ended", false)) << r.dump();
  const auto& messages = r["messages"];
  ASSERT_EQ(messages.size(), sizes.size() + 1) << r.dump();
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(messages[i].value("size", 0u), sizes[i]);
    EXPECT_TRUE(messages[i].value("ok", false)) << "message of " << sizes[i];
  }

  // "d" arrives as sent; a channel the host makes opens in the page, ordered.
  eval("sendText(" + std::to_string(id) + ",'d','ping')");
  auto d_event = [&]() -> boost::asio::awaitable<ChannelEvent> {
    for (;;) {
      ChannelEvent ev = co_await channels["d"].next_event();
      if (ev.kind != ChannelEvent::Kind::kOpen) co_return ev;
    }
  };
  const ChannelEvent ping = run(d_event()).value_or(ChannelEvent{});
  EXPECT_TRUE(ping.text);
  EXPECT_EQ(std::string(ping.data.begin(), ping.data.end()), "ping");
  auto made = run(link.peer.create_data_channel("uni"));
  ASSERT_TRUE(made && made->ok()) << (made ? made->message() : "");
  EXPECT_EQ((*made)->stream() % 2, 0);
  json host;
  for (int i = 0; i < 100; ++i) {
    host = eval("hostChannels(" + std::to_string(id) + ")");
    if (!host.empty() && host[0].value("state", "") == "open") break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(host.size(), 1u) << host.dump();
  EXPECT_EQ(host[0].value("label", ""), "uni");
  EXPECT_TRUE(host[0].value("ordered", false));
  EXPECT_EQ(host[0].value("state", ""), "open");
}

// The video sender's choice among the negotiated codecs: High, Constrained
// High, Main, Constrained Baseline, Baseline, else the first.
std::optional<uint8_t> pick_payload_type(const VideoTrack& track) {
  const auto usable = h264_codecs_packetized(track.negotiated_codecs());
  for (const char* prefix : {"6400", "640c", "4d00", "42e0", "4200"}) {
    for (const auto& c : usable) {
      auto plid = fmtp_get(c.fmtp, "profile-level-id");
      if (plid && plid->rfind(prefix, 0) == 0) return c.payload_type;
    }
  }
  if (!usable.empty()) return usable.front().payload_type;
  return std::nullopt;
}

// The test pattern of display 0, encoded with OpenH264 and written on a
// track at 30 frames a second; a keyframe whenever the browser asks.
class PatternSender {
 public:
  PatternSender(VideoTrack track, uint8_t payload_type) : track_(std::move(track)), pt_(payload_type) {
    auto enc = SoftEncoder::create(640, 360, 30, 1'000'000, 1.0);
    EXPECT_TRUE(enc.ok());
    if (enc.ok()) enc_ = std::move(*enc);
  }
  // Sends `frames` frames in real time; the first one is a keyframe.
  void send(int frames) {
    for (int i = 0; i < frames && enc_; ++i) {
      const bool key = counter_ == 0 || keyframe_wanted_.exchange(false);
      const CapturedFrame f = testmode_draw_frame(0, 640, 360, counter_, BenchMode::kAnim, uint32_t(counter_));
      auto unit = enc_->encode(f, key);
      ++counter_;
      if (unit.ok() && *unit) {
        if (before_frame_) before_frame_((*unit)->keyframe);
        EXPECT_TRUE(track_.write_sample((*unit)->bytes, std::chrono::microseconds(33'333), pt_).ok());
      }
      std::this_thread::sleep_for(33ms);
    }
  }
  void want_keyframe() { keyframe_wanted_ = true; }
  std::function<void(bool keyframe)> before_frame_;

 private:
  VideoTrack track_;
  uint8_t pt_;
  std::unique_ptr<SoftEncoder> enc_;
  uint64_t counter_ = 0;
  std::atomic<bool> keyframe_wanted_{false};
};

// The feedback reader: every request becomes a keyframe, and is counted.
boost::asio::awaitable<void> keyframe_requests(VideoTrack track, std::atomic<int>* requests, PatternSender* sender) {
  for (;;) {
    auto batch = co_await track.read_feedback();
    if (!batch) co_return;
    *requests += int(batch->size());
    sender->want_keyframe();
  }
}

// Whether the stamps the page read are the pattern's own, in order.
void expect_stamps_in_order(const json& report, size_t at_least) {
  const auto& stamps = report["stamps"];
  size_t ok = 0;
  int last = -1;
  for (const auto& s : stamps) {
    if (!s.value("ok", false)) continue;
    const int c = s.value("counter", -1);
    EXPECT_GE(c, last) << report.dump();
    last = c;
    ++ok;
  }
  EXPECT_GE(ok, at_least) << report.dump();
  // Pictures that were drawn but didn't read as a stamp would be broken ones.
  EXPECT_GE(ok * 10, stamps.size() * 9) << report.dump();
}

TEST_F(RtcBrowser, ThePatternDecodesResentPacketsRepairItAndALostKeyframeAsksForAnother) {
  int id = 0;
  RemotePeerLink link = connect({{"videos", 1}}, &id);
  ASSERT_TRUE(link.video && link.video->tracks.size() == 1);
  const VideoTrack track = link.video->tracks[0].track;
  EXPECT_EQ(track.spec().track_id, "quelt-video-0");
  EXPECT_EQ(track.spec().stream_id, "quelt-display-0");
  auto pt = pick_payload_type(track);
  ASSERT_TRUE(pt.has_value());
  // Chromium offers Main and Constrained Baseline but no High: Main it is.
  for (const auto& c : track.negotiated_codecs()) {
    if (c.payload_type == *pt) {
      EXPECT_NE(c.fmtp.find("profile-level-id=4d00"), std::string::npos) << c.fmtp;
    }
  }
  PatternSender sender(track, *pt);
  std::atomic<int> requests{0};
  boost::asio::co_spawn(runtime_->context(), keyframe_requests(track, &requests, &sender), boost::asio::detached);
  EXPECT_EQ(eval("watchVideo(" + std::to_string(id) + ",0)"), true);

  // Clean: the pictures arrive whole and in order at their size.
  sender.send(60);
  json report = eval("videoReport(" + std::to_string(id) + ")");
  ASSERT_EQ(report["inbound"].size(), 1u) << report.dump();
  EXPECT_EQ(report["inbound"][0].value("frameWidth", 0), 640);
  EXPECT_EQ(report["inbound"][0].value("frameHeight", 0), 360);
  EXPECT_GE(report["inbound"][0].value("framesDecoded", 0), 30);
  expect_stamps_in_order(report, 30);

  // One media packet in seven lost before SRTP: Chromium asks, RTX answers,
  // the pictures stay right; the loss moves the target off its start and
  // the pacer follows it.
  link.peer.set_rtp_drop_hook([](const OutPacket& p) { return !p.retransmission && p.sequence % 7 == 3; });
  sender.send(90);
  link.peer.set_rtp_drop_hook({});
  report = eval("videoReport(" + std::to_string(id) + ")");
  const json& in = report["inbound"][0];
  EXPECT_GT(in.value("nackCount", 0), 0) << report.dump();
  EXPECT_GT(in.value("retransmittedPacketsReceived", 0), 0) << report.dump();
  expect_stamps_in_order(report, 60);
  auto stats = run(link.peer.stats());
  ASSERT_TRUE(stats);
  EXPECT_GT(stats->retransmissions, 0u);
  EXPECT_NE(stats->target_bps, 5'000'000);
  EXPECT_EQ(link.video->cell->get(), stats->target_bps);
  EXPECT_EQ(stats->pacer_bps, 2 * stats->target_bps);

  // A keyframe lost for good, retransmissions and all: Chromium asks for
  // another, and the feedback reader hears it.
  const int before = requests.load();
  std::atomic<bool> armed{false};
  auto doomed = std::make_shared<std::atomic<int64_t>>(-1);
  sender.before_frame_ = [&](bool keyframe) { armed = keyframe; };
  link.peer.set_rtp_drop_hook([&armed, doomed](const OutPacket& p) {
    if (armed && *doomed < 0 && !p.retransmission) *doomed = p.timestamp;
    return *doomed >= 0 && p.timestamp == uint32_t(*doomed);
  });
  sender.want_keyframe();
  for (int i = 0; i < 15 && requests.load() == before; ++i) sender.send(10);
  EXPECT_GT(requests.load(), before) << "no keyframe request after a lost keyframe";
  EXPECT_GE(*doomed, 0);
  sender.before_frame_ = {};
  link.peer.set_rtp_drop_hook({});
  // And the pictures come back.
  sender.send(30);
  report = eval("videoReport(" + std::to_string(id) + ")");
  EXPECT_GT(report["inbound"][0].value("pliCount", 0) + report["inbound"][0].value("firCount", 0), 0) << report.dump();
  link.peer.close();
}

// The answer takes the playout-delay extension Chromium offers, and with
// its bounds at 0 on a clean link the jitter buffer holds no frame longer
// than its packets take to arrive.
TEST_F(RtcBrowser, TheAnswerTakesAZeroPlayoutDelayAndTheJitterBufferHoldsNoFrame) {
  int id = 0;
  RemotePeerLink link = connect({{"videos", 1}}, &id);
  ASSERT_TRUE(link.video && link.video->tracks.size() == 1);
  const VideoTrack track = link.video->tracks[0].track;
  auto pt = pick_payload_type(track);
  ASSERT_TRUE(pt.has_value());
  PatternSender sender(track, *pt);
  std::atomic<int> requests{0};
  boost::asio::co_spawn(runtime_->context(), keyframe_requests(track, &requests, &sender), boost::asio::detached);
  const std::string p = std::to_string(id);
  EXPECT_EQ(eval("watchVideo(" + p + ",0)"), true);
  sender.send(30);
  const json before = eval("rtcBreakdown(" + p + ")");
  sender.send(90);
  const json after = eval("rtcBreakdown(" + p + ")");
  EXPECT_TRUE(after.value("playoutDelay", false)) << after.dump();
  auto delta = [&](const char* k) { return after.value(k, 0.0) - before.value(k, 0.0); };
  const double frames = delta("jitterBufferEmittedCount");
  ASSERT_GE(frames, 30) << before.dump() << " " << after.dump();
  EXPECT_LT(delta("jitterBufferDelay") / frames * 1000, 10.0) << before.dump() << " " << after.dump();
  link.peer.close();
}

// The page's other reader, the one the remote-view bench times: the track's
// frames taken as the decoder hands them out, no <video> element between.
TEST_F(RtcBrowser, TheTracksDecodedFramesReadAsThePatternInOrder) {
  int id = 0;
  RemotePeerLink link = connect({{"videos", 1}}, &id);
  ASSERT_TRUE(link.video && link.video->tracks.size() == 1);
  const VideoTrack track = link.video->tracks[0].track;
  auto pt = pick_payload_type(track);
  ASSERT_TRUE(pt.has_value());
  PatternSender sender(track, *pt);
  std::atomic<int> requests{0};
  boost::asio::co_spawn(runtime_->context(), keyframe_requests(track, &requests, &sender), boost::asio::detached);
  const std::string p = std::to_string(id);
  ASSERT_EQ(eval("watchDecoded(" + p + ",0)"), true);
  sender.send(60);
  const json report = eval("videoReport(" + p + ",true)");
  expect_stamps_in_order(report, 30);
  link.peer.close();
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(RtcBrowser, AudioAndVideoSectionsPastFourAreRefusedAndTheRestConnects) {
  struct Case {
    json opts;
    size_t tracks;
    size_t refused;  // "m=... 0 " lines in the answer
  };
  const Case cases[] = {
      {{{"videos", 2}, {"audio", true}}, 2, 1},
      {{{"videos", 6}}, 4, 2},
  };
  for (const auto& c : cases) {
    const json o = offer(c.opts);
    const int id = o.value("id", 0);
    auto msg = answer(o.value("sdp", ""));
    auto* a = std::get_if<messages::rendezvous::Answer>(&msg);
    ASSERT_TRUE(a) << c.opts.dump();
    EXPECT_EQ(count(a->sdp, " 0 UDP/TLS/RTP/SAVPF "), c.refused) << a->sdp;
    EXPECT_EQ(count(a->sdp, "a=sendonly"), c.tracks) << a->sdp;
    const json accepted = eval("acceptAnswer(" + std::to_string(id) + "," + json(a->sdp).dump() + "," +
                               json(a->sig).dump() + "," + json(key_->public_b64url()).dump() + ")");
    EXPECT_TRUE(accepted.value("verified", false));
    RemotePeerLink link = take_link();
    ASSERT_TRUE(link.video);
    ASSERT_EQ(link.video->tracks.size(), c.tracks);
    for (size_t i = 0; i < c.tracks; ++i) {
      EXPECT_EQ(link.video->tracks[i].track.spec().track_id, "quelt-video-" + std::to_string(i));
      EXPECT_EQ(link.video->tracks[i].display, i);
    }
    auto connected = run(remote_wait_connected(link.state));
    EXPECT_TRUE(connected && connected->ok());
    EXPECT_EQ(eval("waitConnected(" + std::to_string(id) + ")"), "connected");
    link.peer.close();
    eval("closePeer(" + std::to_string(id) + ")");
  }
}

TEST_F(RtcBrowser, WithRtpOffThePeerCarriesDataChannelsOnly) {
  quelt::testing::ScopedEnv off("QUELT_REMOTE_RTP", "0");
  int id = 0;
  RemotePeerLink link = connect({{"videos", 2}}, &id);
  ASSERT_TRUE(link.peer);
  EXPECT_FALSE(link.video.has_value());
  auto c = run(link.data_channels.next());
  ASSERT_TRUE(c && *c);
}

TEST_F(RtcBrowser, ACertificateThatDoesntMatchTheOfferFailsAndNeverConnects) {
  const json o = offer({{"videos", 1}});
  const int id = o.value("id", 0);
  // The offer as it reaches us says another certificate.
  std::string sdp = o.value("sdp", "");
  const auto at = sdp.find("a=fingerprint:sha-256 ");
  ASSERT_NE(at, std::string::npos);
  const size_t digit = at + std::string("a=fingerprint:sha-256 ").size();
  sdp[digit] = sdp[digit] == 'A' ? 'B' : 'A';
  auto msg = answer(sdp);
  auto* a = std::get_if<messages::rendezvous::Answer>(&msg);
  ASSERT_TRUE(a);
  // The page takes the answer without the signature, which covers the
  // changed offer.
  eval("peers_take(" + std::to_string(id) + "," + json(a->sdp).dump() + ")");
  RemotePeerLink link = take_link();
  auto r = run(remote_wait_connected(link.state), 30s);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok());
  EXPECT_EQ(r->message(), "connection failed");
  EXPECT_EQ(link.state.get(), PeerState::kFailed);
}

TEST_F(RtcBrowser, ManyPeersLeaveNothingBehind) {
  for (int round = 0; round < 3; ++round) {
    std::vector<std::pair<int, RemotePeerLink>> peers;
    for (int i = 0; i < 3; ++i) {
      int id = 0;
      RemotePeerLink link = connect({{"videos", 1}}, &id);
      ASSERT_TRUE(link.peer);
      peers.emplace_back(id, std::move(link));
    }
    EXPECT_EQ(rtc_live_counts().peers, 3);
    // The host ends some, the page the others.
    for (size_t i = 0; i < peers.size(); ++i) {
      if (i % 2 == 0) {
        peers[i].second.peer.close();
      } else {
        eval("closePeer(" + std::to_string(peers[i].first) + ")");
        auto ended = run(remote_wait_connected(peers[i].second.state));
        (void)ended;
      }
    }
    peers.clear();
    EXPECT_TRUE(wait_until_nothing_left(15s))
        << "left: peers " << rtc_live_counts().peers << ", agents " << rtc_live_counts().agents << ", associations "
        << rtc_live_counts().associations << ", channels " << rtc_live_counts().channels;
  }
}

TEST_F(RtcBrowser, ThroughCoturnTheAnswerHoldsARelayAndARelayOnlyPageConnects) {
  // On the namespace's own address: libnice sends from sockets tied to that
  // interface, which never reach loopback.
  quelt::testing::TurnServer turn(quelt::testing::kNetnsAddress);
  if (!turn.running()) GTEST_SKIP() << turn.reason();
  using quelt::testing::TurnServer;
  const json servers = json::array({{{"urls", json::array({turn.turn_url()})},
                                     {"username", TurnServer::kUser},
                                     {"credential", TurnServer::kPassword}}});
  const json o = offer({{"videos", 1}, {"iceServers", servers}, {"relayOnly", true}});
  const int id = o.value("id", 0);
  ASSERT_NE(o.value("sdp", "").find("typ relay"), std::string::npos) << "the page got no relay: " << o.dump();
  const auto started = std::chrono::steady_clock::now();
  auto msg = answer(o.value("sdp", ""), {{{turn.turn_url()}, TurnServer::kUser, TurnServer::kPassword}});
  // With servers of its own the offer may wait up to 2.5 s for candidates.
  EXPECT_LE(std::chrono::steady_clock::now() - started, 4s);
  auto* a = std::get_if<messages::rendezvous::Answer>(&msg);
  ASSERT_TRUE(a);
  EXPECT_NE(a->sdp.find(" typ relay raddr "), std::string::npos) << a->sdp;
  const json accepted = eval("acceptAnswer(" + std::to_string(id) + "," + json(a->sdp).dump() + "," +
                             json(a->sig).dump() + "," + json(key_->public_b64url()).dump() + ")");
  EXPECT_TRUE(accepted.value("verified", false));
  RemotePeerLink link = take_link();
  auto connected = run(remote_wait_connected(link.state), 30s);
  ASSERT_TRUE(connected && connected->ok()) << chromium_->log_tail();
  EXPECT_EQ(eval("waitConnected(" + std::to_string(id) + ")"), "connected");
  EXPECT_EQ(eval("channelsOpen(" + std::to_string(id) + ")"), true);
  EXPECT_EQ(eval("candidatePairs(" + std::to_string(id) + ")"), json::array({"relay"}));
}

TEST_F(RtcBrowser, APeerWhoseConsentLapsesFailsAndFreesEverything) {
  int id = 0;
  RemotePeerLink link = connect({{"videos", 1}}, &id);
  ASSERT_TRUE(link.peer);
  auto c = run(link.data_channels.next());
  ASSERT_TRUE(c && *c);
  // The browser vanishes without a word: no DTLS alert, no SCTP abort.
  devtools_.reset();
  chromium_.reset();
  const auto gone = std::chrono::steady_clock::now();
  auto until_not_connected = [](Latest<PeerState>::Receiver& state) -> boost::asio::awaitable<PeerState> {
    PeerState s = state.get_seen();
    while (s == PeerState::kConnected || s == PeerState::kDisconnected) {
      auto next = co_await state.changed();
      if (!next.ok()) break;
      s = *next;
    }
    co_return s;
  };
  auto ended = run(until_not_connected(link.state), 60s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, PeerState::kFailed);
  std::fprintf(stderr, "consent lapsed after %.1f s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count());
  // Agent, sockets, association and channels go although the test still
  // holds the peer and a channel.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until &&
         (rtc_live_counts().agents || rtc_live_counts().associations || rtc_live_counts().channels)) {
    std::this_thread::sleep_for(20ms);
  }
  const LiveCounts left = rtc_live_counts();
  EXPECT_EQ(left.agents, 0);
  EXPECT_EQ(left.associations, 0);
  EXPECT_EQ(left.peers, 1);  // the handle the test still holds
  EXPECT_FALSE((*c)->is_open());
}

}  // namespace
}  // namespace quelt::rtc::testing
