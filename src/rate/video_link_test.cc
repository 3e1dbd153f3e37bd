#include "rate/video_link.h"

#include <gtest/gtest.h>

#include "capture/video_state.h"
#include "rate/test_clock.h"

namespace quelt::rate {
namespace {

using testing::at_ms;

TEST(VideoLink, MasksReachTheEncodersFlags) {
  auto& g = video_globals();
  g.stream_frame_rates[1] = 144;
  {
    SessionMasks masks(flow_mask_board(), 77);
    FlowEstimator f;
    f.frame_rates = flow_frame_rates();
    for (uint32_t i = 0; i < 7; ++i) flow_record_sent(f, 1, i, 100, at_ms(i));
    EXPECT_FALSE(flow_update_display_masks(masks, f, at_ms(7)));  // 144 fps: the limit is 8 frames
    flow_record_sent(f, 1, 7, 100, at_ms(8));
    EXPECT_TRUE(flow_update_display_masks(masks, f, at_ms(9)));
    EXPECT_EQ(g.flow_held_streams.load(), 0b0010);
    EXPECT_EQ(g.flow_recent_streams.load(), 0b0010);
  }
  EXPECT_EQ(g.flow_held_streams.load(), 0);
  EXPECT_EQ(g.flow_recent_streams.load(), 0);
  g.stream_frame_rates[1] = 0;
}

}  // namespace
}  // namespace quelt::rate
