// Video to a viewer over loopback, end to end: frames published by the host
// reach our own client as datagrams, reassemble, decode to the picture that
// was encoded, and the viewer's acknowledgements and resend requests do what
// they should.
#include "session/media_video.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "codec/soft_encoder.h"
#include "rate/bitrate.h"
#include "session/session_testing.h"
#include "session/shared.h"
#include "testing/log_capture.h"
#include "testmode/displays.h"
#include "video/video_services.h"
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
                           return media_video(shared, bitrate, shared->services->video_services);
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

// The video datagrams reassembled into `got` until `enough` says so.
wt::Task<Result<void>> receive_frames(wt::Session& session, viewer::FrameAssembler& assembler,
                                      std::vector<viewer::DeliveredFrame>& got, std::function<bool()> enough) {
  while (!enough()) {
    auto d = co_await session.recv_datagram();
    if (!d) co_return d.error();
    auto h = proto_fragment_header_read(*d);
    if (!h) continue;
    assembler.push_fragment(*h, *d, viewer::Clock::now());
    for (auto& f : assembler.take_delivered()) got.push_back(std::move(f));
  }
  co_return Result<void>();
}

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
  ASSERT_TRUE(
      rig.harness.run(receive_frames(v.session, assembler, got, [&] { return got.size() >= enc.frames.size(); })));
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

// A viewer whose session fell behind the encoders misses frames it never
// gets: no stream goes on with the frames that build on them, only from its
// next keyframe, so that every frame it is sent decodes.
TEST(MediaVideo, AfterMissedFramesAStreamGoesOnFromItsNextKeyframe) {
  Rig rig;
  Viewer v{rig, {}, {}};
  ASSERT_TRUE(rig.harness.run(v.join())) << "join";
  ASSERT_TRUE(SessionHarness::wait_until([&] { return admitted(rig); }));
  constexpr int kFrames = 60;
  std::vector<EncodedFramePtr> frames;
  auto enc = SoftEncoder::create(160, 96, 30, 1'000'000, 1.0);
  ASSERT_TRUE(enc);
  for (int i = 0; i < kFrames; ++i) {
    auto unit = (*enc)->encode(testmode_draw_frame(0, 160, 96, static_cast<uint64_t>(i)), i == 0 || i == kFrames - 1);
    ASSERT_TRUE(unit && *unit) << i;
    auto f = std::make_shared<EncodedFrame>();
    f->data = (*unit)->bytes;
    f->keyframe = (*unit)->keyframe;
    f->timestamp_us = 1000 + static_cast<uint64_t>(i);
    frames.push_back(std::move(f));
  }
  ASSERT_TRUE(frames.back()->keyframe);

  viewer::FrameAssembler assembler(viewer::Clock::now());
  std::vector<viewer::DeliveredFrame> got;
  auto receive_until = [&](uint64_t timestamp) {
    return receive_frames(v.session, assembler, got,
                          [&got, timestamp] { return !got.empty() && got.back().timestamp == timestamp; });
  };
  quelt::testing::LogCapture log;
  rig.harness.frames().send(frames[0]);
  ASSERT_TRUE(rig.harness.run(receive_until(1000)));
  // All at once, far more than the session's share of the broadcast holds.
  for (int i = 1; i < kFrames - 1; ++i) rig.harness.frames().send(frames[i]);
  ASSERT_TRUE(SessionHarness::wait_until([&] { return log.text().find("dropped") != std::string::npos; }))
      << "the session fell behind";
  rig.harness.frames().send(frames.back());
  ASSERT_TRUE(rig.harness.run(receive_until(1000 + kFrames - 1)));
  viewer::DecoderSlot slot;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(slot.decode(got[i]).decoded) << "frame " << got[i].timestamp - 1000 << " of " << got.size();
    if (i > 0 && !got[i].keyframe) EXPECT_EQ(got[i].timestamp, got[i - 1].timestamp + 1) << "a delta after a gap";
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
    int unmarked = seen->index == 1 ? 1 : 0;
    answered = false;
    boost::asio::co_spawn(
        rig.harness.io(),
        ask_until_answered(proto_retransmit_request_build(0, seen->sequence, std::vector<uint16_t>{1})),
        boost::asio::detached);
    for (;;) {
      auto d = co_await v.session.recv_datagram();
      if (!d) co_return d.error();
      auto h = proto_fragment_header_read(*d);
      if (!h || h->sequence != seen->sequence || h->index != 1) continue;
      if (((*d)[1] & 0x08) == 0) {
        // The first sending may still come; a second unmarked one is a resend
        // without its mark.
        if (++unmarked > 1) co_return make_error("resent fragment not marked");
        continue;
      }
      answered = true;
      co_return Result<void>();
    }
  };
  auto r = rig.harness.run(flow());
  EXPECT_TRUE(r) << r.message();
  // A frame the store never had gets the 8-byte unavailable notice.
  auto unknown = [&]() -> wt::Task<Result<void>> {
    answered = false;
    boost::asio::co_spawn(rig.harness.io(),
                          ask_until_answered(proto_retransmit_request_build(0, 999, std::vector<uint16_t>{0})),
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

// Frames as the viewer rebuilds them from fragments, with 2 % of the
// datagrams it receives thrown away on purpose.
class LossyViewer {
 public:
  explicit LossyViewer(uint32_t seed) : rng_(seed) {}

  // False when the datagram is "lost".
  bool take(ByteView d) {
    auto h = proto_fragment_header_read(d);
    if (!h) return true;
    std::lock_guard lock(mu_);
    if (rng_() % 50 == 0) {
      ++dropped_;
      return false;
    }
    if ((d[1] & 0x08) != 0) ++resent_;
    auto& f = frames_[h->sequence];
    f.count = h->count;
    f.checksum = h->checksum;
    f.parts.emplace(h->index, Bytes(d.begin() + 20, d.end()));
    return true;
  }

  // The resend requests for frames with holes (the holes of frames whose
  // every fragment was lost can't be known; none is that unlucky here).
  std::vector<Bytes> requests() {
    std::lock_guard lock(mu_);
    std::vector<Bytes> out;
    for (auto& [seq, f] : frames_) {
      std::vector<uint16_t> missing;
      for (uint16_t i = 0; i < f.count; ++i) {
        if (!f.parts.contains(i)) missing.push_back(i);
      }
      if (!missing.empty()) out.push_back(proto_retransmit_request_build(0, seq, missing));
    }
    return out;
  }

  // Every frame seen so far, whole: its bytes (empty while holes remain).
  std::map<uint32_t, Bytes> whole() {
    std::lock_guard lock(mu_);
    std::map<uint32_t, Bytes> out;
    for (auto& [seq, f] : frames_) {
      Bytes data;
      if (f.parts.size() == f.count) {
        for (auto& [i, part] : f.parts) data.insert(data.end(), part.begin(), part.end());
        EXPECT_EQ(fletcher16(data), f.checksum) << seq;
      }
      out[seq] = std::move(data);
    }
    return out;
  }
  size_t dropped() {
    std::lock_guard lock(mu_);
    return dropped_;
  }
  size_t resent() {
    std::lock_guard lock(mu_);
    return resent_;
  }

 private:
  struct Partial {
    uint16_t count = 0;
    uint16_t checksum = 0;
    std::map<uint16_t, Bytes> parts;
  };
  std::mutex mu_;
  std::mt19937 rng_;
  std::map<uint32_t, Partial> frames_;
  size_t dropped_ = 0, resent_ = 0;
};

TEST(MediaVideo, WithTwoPercentOfDatagramsLostEveryFrameCompletesThroughResends) {
  Rig rig;
  rig.nack = true;
  Viewer v{rig, {}, {}};
  ASSERT_TRUE(rig.harness.run(v.join()));
  ASSERT_TRUE(SessionHarness::wait_until([&] { return admitted(rig); }));
  // 40 frames of about ten fragments each, their number in their first bytes.
  constexpr uint32_t kFrames = 40;
  std::mt19937 bytes_rng(11);
  std::vector<EncodedFramePtr> sent;
  for (uint32_t i = 0; i < kFrames; ++i) {
    auto f = std::make_shared<EncodedFrame>();
    f->data.resize(11'000 + i * 37);
    for (auto& b : f->data) b = static_cast<uint8_t>(bytes_rng());
    for (int k = 0; k < 4; ++k) f->data[k] = static_cast<uint8_t>(i >> (8 * k));
    f->keyframe = i == 0;
    sent.push_back(f);
  }
  LossyViewer viewer(2026);
  std::atomic<bool> done{false};
  auto receive = [&]() -> wt::Task<void> {
    while (!done.load()) {
      auto d = co_await v.session.recv_datagram();
      if (!d) co_return;
      (void)viewer.take(*d);
    }
  };
  // Asks for what is missing every 100 ms, as a viewer with "nack" does.
  auto ask = [&]() -> wt::Task<void> {
    boost::asio::steady_timer timer(rig.harness.io());
    while (!done.load()) {
      for (auto& r : viewer.requests()) (void)v.session.send_datagram(r);
      timer.expires_after(100ms);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
  };
  auto received = boost::asio::co_spawn(rig.harness.io(), receive(), boost::asio::use_future);
  auto asked = boost::asio::co_spawn(rig.harness.io(), ask(), boost::asio::use_future);
  for (auto& f : sent) {
    rig.harness.frames().send(f);
    std::this_thread::sleep_for(33ms);
  }
  auto all_whole = [&] {
    auto w = viewer.whole();
    if (w.size() < kFrames) return false;
    return std::all_of(w.begin(), w.end(), [](const auto& e) { return !e.second.empty(); });
  };
  EXPECT_TRUE(SessionHarness::wait_until(all_whole, 20s)) << viewer.dropped() << " dropped";
  done = true;
  v.session.close(0, "done");
  received.wait();
  asked.wait();
  // Enough was lost to matter, and every loss came back as a resend.
  EXPECT_GE(viewer.dropped(), 3u);
  EXPECT_GE(viewer.resent(), 1u);
  for (const auto& [seq, data] : viewer.whole()) {
    ASSERT_GE(data.size(), 4u) << seq;
    const uint32_t i = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
    ASSERT_LT(i, kFrames) << seq;
    EXPECT_EQ(data, sent[i]->data) << seq;
  }
}

}  // namespace
}  // namespace quelt::session
