// Video to a viewer over loopback, end to end: frames published by the host
// reach our own client as datagrams, reassemble, decode to the picture that
// was encoded, and the viewer's acknowledgements and resend requests do what
// they should.
#include "session/media_video.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "codec/soft_encoder.h"
#include "rate/bitrate.h"
#include "session/session_testing.h"
#include "session/shared.h"
#include "testmode/test_displays.h"
#include "viewer/assembler.h"
#include "viewer/decode.h"

namespace quelt::session {
namespace {

using namespace std::chrono_literals;
using testing::SessionHarness;

struct Encoded {
  std::vector<EncodedFramePtr> frames;
  std::vector<CapturedFrame> pictures;
};

Encoded encode_frames(int count, uint64_t w = 320, uint64_t h = 180) {
  Encoded out;
  auto enc = SoftEncoder::create(w, h, 30, 2'000'000, 1.0);
  EXPECT_TRUE(enc);
  for (int i = 0; i < count; ++i) {
    CapturedFrame pic = testmode_draw_frame(0, w, h, static_cast<uint64_t>(i));
    auto unit = (*enc)->encode(pic, i == 0);
    if (!unit || !*unit) continue;
    auto f = std::make_shared<EncodedFrame>();
    f->data = (*unit)->bytes;
    f->keyframe = (*unit)->keyframe;
    f->timestamp_us = 1000 + static_cast<uint64_t>(i);
    out.frames.push_back(f);
    out.pictures.push_back(std::move(pic));
  }
  return out;
}

struct Rig {
  rate::BitrateControl bitrate{8'000'000, [] { return rate::Clock::now(); }, false};
  std::atomic<bool> nack{false};
  SessionHarness harness{{}, 4, [this](const std::shared_ptr<SessionShared>& shared) {
                           // Capture is held as soon as the viewer is in; the welcome
                           // that does this for real comes with the control loop.
                           shared->video_state.store(2);
                           {
                             std::lock_guard lock(mu);
                             shared_seen = shared;
                           }
                           return media_video(shared, bitrate);
                         }};
  // Declared after the harness so they go before its runtime does.
  std::mutex mu;
  std::shared_ptr<SessionShared> shared_seen;
};

// Connects, is admitted, then collects the video datagrams for `frames`.
struct Viewer {
  Rig& rig;
  wt::Session session;
  std::optional<wt::BidiStream> control;

  wt::Task<Result<void>> join() {
    auto s = co_await wt::connect(rig.harness.io(), rig.harness.client());
    if (!s) co_return s.error();
    session = *s;
    // A viewer that asks for lost fragments says so in its hello.
    const std::string extra = rig.nack.load() ? R"(,"codecs":["nack"])" : "";
    auto c = co_await testing::open_control(session, testing::kOwnerToken, extra);
    if (!c) co_return c.error();
    control = std::move(*c);
    // Frames follow once the welcome is out, so they don't compete with it.
    for (;;) {
      auto frame = co_await control_read(control->recv);
      if (!frame) co_return frame.error();
      if (!std::holds_alternative<std::string>(*frame)) co_return make_error("control stream ended");
      if (std::get<std::string>(*frame).starts_with(R"({"t":"welcome")")) break;
    }
    co_return Result<void>();
  }
};

bool admitted(Rig& rig) {
  std::lock_guard lock(rig.mu);
  return rig.shared_seen && rig.shared_seen->admitted.load();
}

TEST(MediaVideo, FramesReachTheViewerAndDecodeToThePicture) {
  Rig rig;
  Viewer v{rig, {}, {}};
  ASSERT_TRUE(rig.harness.run(v.join())) << "join";
  ASSERT_TRUE(SessionHarness::wait_until([&] { return admitted(rig); }));
  Encoded enc = encode_frames(5);
  ASSERT_EQ(enc.frames.size(), 5u);
  // A delta frame before the first keyframe is held back; its number is used up.
  auto delta_first = std::make_shared<EncodedFrame>(*enc.frames[1]);
  delta_first->keyframe = false;
  rig.harness.frames().send(delta_first);
  for (auto& f : enc.frames) rig.harness.frames().send(f);

  viewer::FrameAssembler assembler(viewer::Clock::now());
  viewer::DecoderSlot slot;
  std::vector<viewer::DeliveredFrame> got;
  auto receive = [&]() -> wt::Task<Result<void>> {
    while (got.size() < enc.frames.size()) {
      auto d = co_await v.session.recv_datagram();
      if (!d) co_return d.error();
      auto h = proto_fragment_header_read(*d);
      if (!h) continue;
      assembler.push_fragment(*h, *d, viewer::Clock::now());
      for (auto& f : assembler.take_delivered()) got.push_back(std::move(f));
    }
    co_return Result<void>();
  };
  ASSERT_TRUE(rig.harness.run(receive()));
  EXPECT_TRUE(got[0].keyframe);
  EXPECT_EQ(got[0].frame, 1u);  // sequence 0 went to the frame held back
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].data, enc.frames[i]->data) << i;
    EXPECT_EQ(got[i].timestamp, enc.frames[i]->timestamp_us);
    auto out = slot.decode(got[i]);
    ASSERT_TRUE(out.picture) << i;
    EXPECT_EQ(out.picture->width, 320u);
  }
  v.session.close(0, "done");
}

TEST(MediaVideo, AcknowledgementsPublishTheSessionsDemand) {
  Rig rig;
  Viewer v{rig, {}, {}};
  ASSERT_TRUE(rig.harness.run(v.join()));
  ASSERT_TRUE(SessionHarness::wait_until([&] { return admitted(rig); }));
  Encoded enc = encode_frames(3);
  for (auto& f : enc.frames) rig.harness.frames().send(f);
  auto ack_all = [&]() -> wt::Task<Result<void>> {
    std::set<uint32_t> acked;
    while (acked.size() < enc.frames.size()) {
      auto d = co_await v.session.recv_datagram();
      if (!d) co_return d.error();
      auto h = proto_fragment_header_read(*d);
      if (!h || acked.count(h->sequence)) continue;
      uint8_t ack[8] = {8, 0, 5, 0, 0, 0, 0, 0};
      std::memcpy(ack + 4, &h->sequence, 4);
      if (auto r = v.session.send_datagram(ack); !r) co_return r.error();
      acked.insert(h->sequence);
    }
    co_return Result<void>();
  };
  auto acked = rig.harness.run(ack_all());
  ASSERT_TRUE(acked) << acked.message();
  EXPECT_TRUE(SessionHarness::wait_until([&] { return rig.shared_seen->acks.load(); }));
  // The 100 ms tick runs the controller and publishes its wish.
  EXPECT_TRUE(SessionHarness::wait_until([&] { return rig.bitrate.demand().size() == 1; }));
  auto wish = rig.bitrate.demand().smallest();
  ASSERT_TRUE(wish);
  EXPECT_GT(*wish, 0u);
  EXPECT_LE(*wish, 8'000'000u);
  v.session.close(0, "done");
  // The session's end withdraws it.
  EXPECT_TRUE(SessionHarness::wait_until([&] { return rig.bitrate.demand().size() == 0; }));
}

TEST(MediaVideo, ALostFragmentComesBackMarkedAsResent) {
  Rig rig;
  rig.nack = true;
  Viewer v{rig, {}, {}};
  ASSERT_TRUE(rig.harness.run(v.join()));
  ASSERT_TRUE(SessionHarness::wait_until([&] { return admitted(rig); }));
  // Ten fragments' worth of bytes: what they encode doesn't matter here.
  auto big = std::make_shared<EncodedFrame>();
  big->data.assign(12'000, 0x5a);
  big->keyframe = true;
  rig.harness.frames().send(big);
  // Datagrams may be lost on a loaded machine: a request is asked again
  // every 300 ms until its answer came.
  std::atomic<bool> answered{false};
  auto ask_until_answered = [&](Bytes request) -> wt::Task<void> {
    boost::asio::steady_timer timer(rig.harness.io());
    for (int i = 0; i < 50 && !answered.load(); ++i) {
      (void)v.session.send_datagram(request);
      timer.expires_after(300ms);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
  };
  auto flow = [&]() -> wt::Task<Result<void>> {
    // Any fragment of the frame names its number and count; fragment 1 is "lost".
    std::optional<FragmentHeader> seen;
    while (!seen) {
      auto d = co_await v.session.recv_datagram();
      if (!d) co_return d.error();
      seen = proto_fragment_header_read(*d);
    }
    if (seen->count < 2) co_return make_error("frame too small to lose a fragment");
    answered = false;
    boost::asio::co_spawn(rig.harness.io(),
                          ask_until_answered(proto_retransmit_request_build(0, seen->sequence, std::vector<uint16_t>{1})),
                          boost::asio::detached);
    for (;;) {
      auto d = co_await v.session.recv_datagram();
      if (!d) co_return d.error();
      auto h = proto_fragment_header_read(*d);
      if (!h || h->sequence != seen->sequence || h->index != 1) continue;
      if (((*d)[1] & 0x08) == 0) continue;  // the first sending, not the resend
      answered = true;
      co_return Result<void>();
    }
  };
  auto r = rig.harness.run(flow());
  EXPECT_TRUE(r) << r.message();
  // A frame the store never had gets the 8-byte unavailable notice.
  auto unknown = [&]() -> wt::Task<Result<void>> {
    answered = false;
    boost::asio::co_spawn(rig.harness.io(), ask_until_answered(proto_retransmit_request_build(0, 999, std::vector<uint16_t>{0})),
                          boost::asio::detached);
    for (;;) {
      auto d = co_await v.session.recv_datagram();
      if (!d) co_return d.error();
      if (d->size() == 8 && (*d)[0] == 10) {
        answered = true;
        co_return Result<void>();
      }
    }
  };
  auto u = rig.harness.run(unknown());
  EXPECT_TRUE(u) << u.message();
  // Let the askers see the answers before the viewer goes.
  std::this_thread::sleep_for(400ms);
  v.session.close(0, "done");
}

}  // namespace
}  // namespace quelt::session
