// The browser bridge with headless Chromium as the remote browser, inside
// the test's network namespace: the page's peer, answered by
// remote_answer_offer, is bridged into a local WebTransport session of the
// test's own, and the page's "bi" channel carries the session's stream.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include "rate/demand.h"
#include "rate/flow_masks.h"
#include "remote/bridge.h"
#include "remote/registry.h"
#include "rtc_browser.h"
#include "session/routines.h"
#include "testing/log_capture.h"
#include "webtransport/cert.h"
#include "webtransport/webtransport.h"

namespace quelt::rtc::testing {
namespace {

struct EchoSide {
  std::mutex mu;
  std::string path;
  std::vector<uint8_t> up;
  bool up_ended = false;
  std::optional<wt::SessionClose> closed;
};

// The server's side of the local session: takes the control stream's bytes
// until the browser's "end", then answers with as many bytes of its own.
boost::asio::awaitable<void> echo_session(std::shared_ptr<EchoSide> side, wt::Session s) {
  auto bidi = co_await s.accept_bidi();
  if (bidi) {
    std::vector<uint8_t> got;
    for (;;) {
      auto c = co_await bidi->recv.read_some(65'536);
      if (!c) break;
      got.insert(got.end(), c->bytes.begin(), c->bytes.end());
      if (c->fin) {
        std::lock_guard lock(side->mu);
        side->up_ended = true;
        break;
      }
    }
    {
      std::lock_guard lock(side->mu);
      side->up = got;
    }
    std::vector<uint8_t> answer(got.size());
    for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(i * 13);
    (void)co_await bidi->send.write(answer);
    (void)co_await bidi->send.finish();
  }
  auto closed = co_await s.closed();
  std::lock_guard lock(side->mu);
  side->closed = closed;
}

boost::asio::awaitable<void> echo_server(wt::Endpoint ep, std::shared_ptr<EchoSide> side) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto in = co_await ep.next();
  if (!in) co_return;
  {
    std::lock_guard lock(side->mu);
    side->path = in->request().path;
  }
  auto s = co_await in->accept();
  if (s) boost::asio::co_spawn(ex, echo_session(side, *s), boost::asio::detached);
}

TEST_F(RtcBrowser, TheBridgeCarriesTheBrowsersChannelsIntoALocalSession) {
  quelt::testing::LogCapture log;
  auto id = wt::cert_generate({"127.0.0.1"}, std::chrono::system_clock::now(), std::chrono::seconds(86'400));
  ASSERT_TRUE(id.ok()) << id.message();
  auto hash = wt::wt_cert_hash(*id);
  wt::ServerConfig cfg;
  cfg.identity = *id;
  cfg.listen.address = "127.0.0.1";
  auto ep = wt::Endpoint::bind(runtime_->context(), cfg);
  ASSERT_TRUE(ep.ok()) << ep.message();
  auto side = std::make_shared<EchoSide>();
  boost::asio::co_spawn(runtime_->context(), echo_server(*ep, side), boost::asio::detached);

  int page = 0;
  RemotePeerLink link = connect({{"videos", 0}}, &page);
  ASSERT_TRUE(link.peer);
  ASSERT_FALSE(link.video);
  link.endpoint = {"127.0.0.1", ep->port()};

  remote::BridgeServices services;
  services.io = &runtime_->context();
  services.cert_hash = [hash] { return std::vector<uint8_t>(hash.begin(), hash.end()); };
  services.bridge_key = "test-key";
  auto done = boost::asio::co_spawn(runtime_->context(), remote::remote_bridge_task(std::move(link), services),
                                    boost::asio::use_future);

  const std::vector<size_t> sizes = {1, 16'384, 65'536, 200'000};
  size_t total = 0;
  for (size_t n : sizes) total += n;
  eval("sendPattern(" + std::to_string(page) + ",'bi'," + json(sizes).dump() + ")");
  json down;
  for (int i = 0; i < 200; ++i) {
    down = eval("received(" + std::to_string(page) + ",'bi')");
    if (down.value("ended", false)) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(down.value("ended", false)) << down.dump();
  size_t got = 0;
  for (const auto& m : down["messages"]) {
    if (m.contains("text")) continue;
    EXPECT_LE(m["size"].get<size_t>(), 16'384u);
    got += m["size"].get<size_t>();
  }
  EXPECT_EQ(got, total);
  {
    std::lock_guard lock(side->mu);
    EXPECT_TRUE(side->up_ended);
    ASSERT_EQ(side->up.size(), total);
    size_t at = 0;
    for (size_t n : sizes) {
      for (size_t j = 0; j < n; ++j) ASSERT_EQ(side->up[at + j], uint8_t((j * 7 + n) & 255)) << n << " " << j;
      at += n;
    }
    EXPECT_EQ(side->path.rfind("/rtc?peer=10.77.0.1:0&b=", 0), 0u) << side->path;
    EXPECT_TRUE(side->path.ends_with("&k=test-key")) << side->path;
  }
  EXPECT_NE(log.text().find("remote peer connected (10.77.0.1)"), std::string::npos);

  // The browser leaves: the session closes with "peer gone" and the bridge ends.
  eval("peers[" + std::to_string(page) + "].pc.close(), true");
  ASSERT_EQ(done.wait_for(40s), std::future_status::ready) << log.text();
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(side->mu);
      if (side->closed) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::lock_guard lock(side->mu);
  ASSERT_TRUE(side->closed);
  EXPECT_EQ(side->closed->reason, "peer gone");
  EXPECT_NE(log.text().find("remote peer disconnected (10.77.0.1)"), std::string::npos) << log.text();
  ep->close();
}

// The local session as a viewer session would treat a bridged one: its path
// read with the key, the bridge told of the admission.
boost::asio::awaitable<void> admitting_server(wt::Endpoint ep, std::shared_ptr<EchoSide> side) {
  auto in = co_await ep.next();
  if (!in) co_return;
  const std::string path = in->request().path;
  {
    std::lock_guard lock(side->mu);
    side->path = path;
  }
  auto s = co_await in->accept();
  if (!s) co_return;
  auto info = session::rtc_path_query_parse(path, "test-key");
  if (info && info->video_rtp) remote::remote_peer_signal(info->bridge_id);
  auto closed = co_await s->closed();
  std::lock_guard lock(side->mu);
  side->closed = closed;
}

TEST_F(RtcBrowser, ABridgedVideoTrackLeavesNothingBehindWhenTheBrowserGoes) {
  quelt::testing::LogCapture log;
  auto id = wt::cert_generate({"127.0.0.1"}, std::chrono::system_clock::now(), std::chrono::seconds(86'400));
  ASSERT_TRUE(id.ok()) << id.message();
  auto hash = wt::wt_cert_hash(*id);
  wt::ServerConfig cfg;
  cfg.identity = *id;
  cfg.listen.address = "127.0.0.1";
  auto ep = wt::Endpoint::bind(runtime_->context(), cfg);
  ASSERT_TRUE(ep.ok()) << ep.message();
  auto side = std::make_shared<EchoSide>();
  boost::asio::co_spawn(runtime_->context(), admitting_server(*ep, side), boost::asio::detached);

  int page = 0;
  RemotePeerLink link = connect({{"videos", 1}}, &page);
  ASSERT_TRUE(link.peer);
  ASSERT_TRUE(link.video);
  link.endpoint = {"127.0.0.1", ep->port()};

  rate::VideoDemandMap demand;
  rate::FlowMaskBoard board;
  FrameSender frames = FrameBroadcast::make(kFrameBroadcastCapacity);
  // Held by whatever of the bridge still runs: the video task and its listeners.
  auto held = std::make_shared<int>(0);
  std::atomic<int> keyframe_requests{0};
  remote::BridgeServices services;
  services.io = &runtime_->context();
  services.cert_hash = [hash] { return std::vector<uint8_t>(hash.begin(), hash.end()); };
  services.bridge_key = "test-key";
  services.demand = &demand;
  services.masks = &board;
  services.subscribe_frames = [&frames, held]() -> std::optional<FrameReceiver> { return frames.subscribe(); };
  services.request_keyframe = [&keyframe_requests, held](std::optional<uint8_t>) { ++keyframe_requests; };
  const size_t registered = remote::remote_peer_count();
  auto done = boost::asio::co_spawn(
      runtime_->context(), remote::remote_bridge_task(std::move(link), std::move(services)), boost::asio::use_future);

  // Admitted: the video task streams, asks for keyframes and caps the peer.
  auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until && (demand.size() == 0 || keyframe_requests == 0)) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(demand.size(), 1u) << log.text();
  EXPECT_GE(keyframe_requests.load(), 1);
  EXPECT_GT(held.use_count(), 1);
  EXPECT_EQ(remote::remote_peer_count(), registered + 1);
  EXPECT_NE(log.text().find("remote video: display 0 as RTP (payload type "), std::string::npos) << log.text();
  {
    std::lock_guard lock(side->mu);
    EXPECT_NE(side->path.find("&video=rtp&"), std::string::npos) << side->path;
  }

  eval("closePeer(" + std::to_string(page) + ")");
  ASSERT_EQ(done.wait_for(40s), std::future_status::ready) << log.text();
  until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until && held.use_count() > 1) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(held.use_count(), 1) << "a task of the bridge still runs";
  EXPECT_EQ(remote::remote_peer_count(), registered);
  EXPECT_EQ(demand.size(), 0u);
  EXPECT_EQ(board.sessions(), 0u);
  EXPECT_NE(log.text().find("remote peer disconnected (10.77.0.1)"), std::string::npos) << log.text();
  ep->close();
}

}  // namespace
}  // namespace quelt::rtc::testing
