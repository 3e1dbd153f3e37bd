#include "video/video_services.h"

#include <gtest/gtest.h>

#include "base/thread_owner.h"
#include "rate/flow.h"
#include "rate/test_clock.h"
#include "video/test_backend.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;
using testing::RecordingHost;
using testing::video_jobs_drain;

// Two hosts in one process: what the viewers of one ask reaches only its own backend.
TEST(VideoServices, TwoHostsDecideApart) {
  RecordingHost a, b;
  for (auto* h : {&a, &b}) {
    *h->hevc_setting = true;
    h->backend->hevc_able = true;
  }
  refresh_set_viewer_rate(*a.video, 1, 120);
  codec_register_viewer(*a.video, 1, true, false);
  sharp_register_viewer(*a.video, 1, false);
  sharp_set_wish(*a.video, 1, 1);
  ++a.video->pointer.video_wanters;
  cursor_update_pointer_mode(*a.video);
  video_jobs_drain(*a.video);
  video_jobs_drain(*b.video);

  EXPECT_EQ(refresh_effective_rate(*a.video), 120u);
  EXPECT_EQ(refresh_effective_rate(*b.video), 60u);
  EXPECT_TRUE(codec_is_hevc(*a.video));
  EXPECT_FALSE(codec_is_hevc(*b.video));
  EXPECT_TRUE(sharp_current(*a.video).on);
  EXPECT_FALSE(sharp_current(*b.video).on);
  {
    std::lock_guard l(a.backend->mu);
    EXPECT_EQ(a.backend->rates, std::vector<uint32_t>{120});
    EXPECT_EQ(a.backend->hevc_calls, std::vector<bool>{true});
    EXPECT_EQ(a.backend->lossless, std::vector<bool>{true});
    EXPECT_EQ(a.backend->pointer_in_video, std::vector<bool>{true});
  }
  std::lock_guard l(b.backend->mu);
  EXPECT_TRUE(b.backend->rates.empty());
  EXPECT_TRUE(b.backend->hevc_calls.empty());
  EXPECT_TRUE(b.backend->lossless.empty());
  EXPECT_TRUE(b.backend->pointer_in_video.empty());
  EXPECT_TRUE(b.messages().empty());
}

// A viewer's send-rate masks land in its own host's capture flags, which its
// encoders read, and its frame rates come from them; the other host's stay clear.
TEST(VideoServices, SendRateMasksReachTheirHostsCaptureFlags) {
  VideoServices a, b;
  a.capture->stream_frame_rates[1] = 144;
  {
    rate::SessionMasks masks(a.flow_masks, 77);
    rate::FlowEstimator f;
    f.frame_rates = &a.capture->stream_frame_rates;
    for (uint32_t i = 0; i < 7; ++i) rate::flow_record_sent(f, 1, i, 100, rate::testing::at_ms(i));
    EXPECT_FALSE(rate::flow_update_display_masks(masks, f, rate::testing::at_ms(7)));  // 144 fps: the limit is 8 frames
    rate::flow_record_sent(f, 1, 7, 100, rate::testing::at_ms(8));
    EXPECT_TRUE(rate::flow_update_display_masks(masks, f, rate::testing::at_ms(9)));
    EXPECT_EQ(a.capture->flow_held_streams.load(), 0b0010);
    EXPECT_EQ(a.capture->flow_recent_streams.load(), 0b0010);
    EXPECT_EQ(b.capture->flow_held_streams.load(), 0);
    EXPECT_EQ(b.flow_masks.sessions(), 0u);
  }
  EXPECT_EQ(a.capture->flow_held_streams.load(), 0);
  EXPECT_EQ(a.capture->flow_recent_streams.load(), 0);
}

// The end of the services runs the jobs already queued and stops their threads.
TEST(VideoServices, EndingRunsTheQueuedJobsAndStopsTheThreads) {
  auto backend = std::make_shared<testing::RecordingBackend>();
  auto host = std::make_shared<VideoHost>();
  host->backend = backend;
  bool ran = false;
  {
    VideoServices video;
    video.publish(host);
    cursor_thread_start(video, host, nullptr);
    resolution_clear_request(video, 5, WidthRequest{});  // starts the deferred widths' thread
    EXPECT_EQ(video.threads().running(), 2u);
    video.submit([&ran](VideoHost&) {
      std::this_thread::sleep_for(100ms);
      ran = true;
    });
  }
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace quelt
