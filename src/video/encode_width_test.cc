#include "video/encode_width.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "codec/h264_decoder.h"
#include "testmode/pattern.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"
#include "video/refresh_rate.h"
#include "video/test_backend.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;
using testing::RecordingHost;
using testing::video_jobs_drain;

DisplayDesc display(uint64_t w, uint64_t h) {
  DisplayDesc d;
  d.width = w;
  d.height = h;
  return d;
}

WidthRequest one_box(uint32_t w, uint32_t h) { return {StreamBox{w, h}}; }

TEST(EncodeWidth, LadderTable) {
  struct Case {
    uint64_t W, H;
    std::vector<WidthRequest> requests;
    bool test_mode;
    std::optional<uint64_t> want;
  };
  const Case cases[] = {
      {1920, 1080, {}, false, std::nullopt},                                    // nobody asks
      {1920, 1080, {one_box(960, 540)}, false, 960},                            // 1536 1280 960 768 640 640
      {1920, 1080, {one_box(800, 600)}, false, 960},                            // the box is narrower
      {1366, 768, {one_box(4000, 4000)}, false, std::nullopt},                  // bigger than the display
      {600, 400, {one_box(100, 60)}, false, std::nullopt},                      // floor = width: native
      {1920, 1080, {one_box(100, 60)}, false, 640},                             // the floor
      {1920, 1080, {one_box(100, 60)}, true, 480},                              // test floor 160: 0.25 = 480
      {640, 360, {one_box(100, 60)}, true, 160},                                // 0.25 = 160
      {640, 360, {one_box(100, 60)}, false, std::nullopt},                      // floor 640 = native
      {1920, 1080, {one_box(960, 540), one_box(1400, 800)}, false, 1536},       // the largest need
      {1920, 1080, {one_box(960, 540), WidthRequest{}}, false, std::nullopt},   // an empty request pins native
      {1920, 1080, {WidthRequest{std::nullopt}}, false, std::nullopt},          // no box for the stream
      {1921, 1081, {one_box(1921, 1081)}, false, std::nullopt},                 // odd native, full need
      {1920, 0, {one_box(960, 540)}, false, 960},                               // height 0 counts as 1
      {2560, 1440, {one_box(1280, 720)}, false, 1280},                          // need 1280: 0.5
      {2560, 1440, {one_box(1920, 1080)}, false, 2048},                         // need 1920: 0.8 (2/3 is 1706)
      {1024, 768, {one_box(10, 10)}, false, 640},                               // never below 640
      {1024, 768, {one_box(10, 10)}, true, 256},                                // test floor 160: 0.25 = 256
      {2560, 1440, {one_box(1280, 720), WidthRequest{}}, false, std::nullopt},  // a second viewer, no box
      {2560, 1440, {one_box(4294967295u, 4294967295u)}, false, std::nullopt},   // a peer's huge box saturates
  };
  for (const auto& c : cases) {
    auto got = resolution_modes_fold({display(c.W, c.H)}, c.requests, c.test_mode);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.want) << c.W << "x" << c.H << " test " << c.test_mode;
  }
}

TEST(EncodeWidth, StreamsBeyondARequestAreNative) {
  auto got = resolution_modes_fold({display(1920, 1080), display(1920, 1080)}, {one_box(960, 540)}, false);
  EXPECT_EQ(got, (std::vector<std::optional<uint64_t>>{960, std::nullopt}));
  EXPECT_EQ(encode_widths_text(got), "[Some(960), None]");
}

TEST(EncodeWidth, ViewportListsAreCut) {
  std::vector<std::optional<std::array<uint32_t, 2>>> streams(1000, std::array<uint32_t, 2>{10, 10});
  streams[1].reset();
  auto r = width_request_from_viewport(streams);
  ASSERT_EQ(r.size(), kWidthRequestMaxStreams);
  EXPECT_EQ(r[0]->width, 10u);
  EXPECT_FALSE(r[1]);
}

TEST(EncodeWidth, ImmediateRequestWaitsForTheApply) {
  RecordingHost h;
  h.backend->displays = {display(1920, 1080)};
  resolution_request_wait(*h.video, 501, one_box(960, 540));
  {
    std::lock_guard l(h.backend->mu);
    ASSERT_FALSE(h.backend->widths.empty());
    EXPECT_EQ(h.backend->widths.back(), (std::vector<std::optional<uint64_t>>{960}));
  }
  const auto cleared = std::chrono::steady_clock::now();
  resolution_clear_request(*h.video, 501, std::nullopt);
  const std::vector<std::optional<uint64_t>> native{std::nullopt};
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(50ms);
    std::lock_guard l(h.backend->mu);
    if (h.backend->widths.back() == native) break;
  }
  std::lock_guard l(h.backend->mu);
  EXPECT_EQ(h.backend->widths.back(), native);
  EXPECT_GE(h.backend->widths_at.back() - cleared, kWidthApplyDelay);
}

TEST(EncodeWidth, BurstOfDeferredChangesAppliesOnce) {
  RecordingHost h;
  h.backend->displays = {display(1920, 1080)};
  std::chrono::steady_clock::time_point last;
  for (int i = 0; i < 3; ++i) {
    if (i) std::this_thread::sleep_for(300ms);
    last = std::chrono::steady_clock::now();
    resolution_clear_request(*h.video, 600 + i, one_box(960, 540));
  }
  std::this_thread::sleep_for(kWidthApplyDelay + 700ms);
  video_jobs_drain(*h.video);
  {
    std::lock_guard l(h.backend->mu);
    ASSERT_EQ(h.backend->widths.size(), 1u);
    EXPECT_GE(h.backend->widths_at[0] - last, kWidthApplyDelay);
    EXPECT_EQ(h.backend->widths[0], (std::vector<std::optional<uint64_t>>{960}));
  }
  for (int i = 0; i < 3; ++i) resolution_clear_request(*h.video, 600 + i, std::nullopt);
}

TEST(EncodeWidth, GuardWithdrawsBothRequests) {
  RecordingHost h;
  {
    DisplayGuard guard(*h.video, 701);
    refresh_set_viewer_rate(*h.video, 701, 120);
    resolution_clear_request(*h.video, 701, one_box(10, 10));
    EXPECT_EQ(refresh_effective_rate(*h.video), 120u);
  }
  EXPECT_EQ(refresh_effective_rate(*h.video), 60u);
}

// The test displays with their encoder threads, shared by the tests below.
struct Pattern {
  FrameSender tx = FrameBroadcast::make(64);
  FrameReceiver rx = tx.subscribe();
  std::shared_ptr<VideoGlobals> flags = std::make_shared<VideoGlobals>();
  std::shared_ptr<TestDisplays> displays;
  Pattern() {
    ::setenv("QUELT_TEST_SIZE", "640x360", 1);
    displays = testmode_start_pattern(tx, 60, 1'000'000, flags);
    (void)displays->open_capture(CaptureTarget::single());
  }
  EncodedFramePtr next_of(uint8_t stream) {
    for (int i = 0; i < 400; ++i) {
      auto r = rx.recv_for(50ms);
      if (r.value && (*r.value)->stream == stream) return *r.value;
    }
    return nullptr;
  }
};

Pattern& pattern() {
  static Pattern* p = new Pattern;
  return *p;
}

TEST(EncodeWidthOnTestDisplays, RefreshChangesTheEncoderRate) {
  const quelt::testing::ScopedTestMode test_mode;
  Pattern& p = pattern();
  auto host = std::make_shared<VideoHost>();
  host->backend = p.displays;
  RecordingHost h;
  h.video->publish(host);
  refresh_set_viewer_rate(*h.video, 801, 30);  // 60 -> 30
  video_jobs_drain(*h.video);
  EXPECT_EQ(test_encoder_state().fps.load(), 30u);
  // The encoder thread takes the new rate on its next frame.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(p.next_of(0));
  EXPECT_EQ(p.flags->stream_frame_rates[0].load(), 30u);
  refresh_set_viewer_rate(*h.video, 801, std::nullopt);
  video_jobs_drain(*h.video);
  EXPECT_EQ(test_encoder_state().fps.load(), 60u);
}

TEST(EncodeWidthOnTestDisplays, WidthRequestChangesTheEncodedWidth) {
  const quelt::testing::ScopedTestMode test_mode;
  Pattern& p = pattern();
  auto host = std::make_shared<VideoHost>();
  host->backend = p.displays;
  RecordingHost h;
  h.video->publish(host);
  // 640 wide, test floor 160: a 320 x 180 box gets half width.
  resolution_request_wait(*h.video, 802, one_box(320, 180));
  auto dec = H264Decoder::create();
  ASSERT_TRUE(dec.ok());
  std::optional<uint64_t> width;
  for (int i = 0; i < 200 && width != 320u; ++i) {
    auto f = p.next_of(0);
    ASSERT_TRUE(f);
    if (!f->keyframe) continue;
    auto pic = (*dec)->decode(f->data);
    if (pic.ok() && *pic) width = (*pic)->width;
  }
  EXPECT_EQ(width, 320u);
  resolution_request_wait(*h.video, 802, WidthRequest{});  // an empty request: native again
  EXPECT_EQ(p.displays->wanted_width(0).load(), 640u);
  resolution_clear_request(*h.video, 802, std::nullopt);
}

}  // namespace
}  // namespace quelt
