#include "rate/flow_masks.h"

#include <gtest/gtest.h>

#include "rate/test_clock.h"

namespace quelt::rate {
namespace {

using testing::at_ms;

TEST(FlowMasks, RecentMaskCarriesDisplayBits) {
  FlowMaskBoard board;
  SessionMasks masks(board, 1);
  FlowEstimator f;
  flow_record_sent(f, 0, 1, 100, at_ms(0));
  flow_record_sent(f, 5, 1, 100, at_ms(1));  // displays above 3 share bit 3
  EXPECT_FALSE(flow_update_display_masks(masks, f, at_ms(2)));
  EXPECT_EQ(masks.recent(), 0b1001);
  EXPECT_EQ(masks.blocked(), 0);
  EXPECT_EQ(board.recent_union(), 0b1001);
  EXPECT_EQ(board.sessions(), 1u);
  // A second later the frames are no longer recent; once stale the session leaves the map.
  flow_clear(f);
  flow_update_display_masks(masks, f, at_ms(1002));
  EXPECT_EQ(board.recent_union(), 0);
  EXPECT_EQ(board.sessions(), 0u);
}

TEST(FlowMasks, BlockedSessionHoldsItsDisplays) {
  FlowMaskBoard board;
  SessionMasks masks(board, 1);
  FlowEstimator f;
  for (uint32_t i = 0; i < 3; ++i) flow_record_sent(f, 2, i, 100, at_ms(i));
  EXPECT_TRUE(flow_update_display_masks(masks, f, at_ms(3)));
  EXPECT_EQ(board.blocked_union(), 0b0100);
  flow_on_frame_ack(f, 2, 2, {}, at_ms(10));
  EXPECT_FALSE(flow_update_display_masks(masks, f, at_ms(11)));
  EXPECT_EQ(board.blocked_union(), 0);
}

TEST(FlowMasks, UnionsOverSessionsAndWithdrawOnDrop) {
  std::atomic<uint8_t> blocked{0xFF}, recent{0xFF};
  FlowMaskBoard board(&blocked, &recent);
  board.flow_set_session_masks(7, 0b0001, 0b0011);
  {
    SessionMasks masks(board, 8);
    FlowEstimator f;
    flow_record_sent(f, 2, 1, 100, at_ms(0));
    flow_update_display_masks(masks, f, at_ms(1));
    EXPECT_EQ(recent.load(), 0b0111);
    EXPECT_EQ(blocked.load(), 0b0001);
    SessionMasks moved = std::move(masks);  // the move keeps one owner
    EXPECT_EQ(board.sessions(), 2u);
  }
  EXPECT_EQ(board.sessions(), 1u);
  EXPECT_EQ(recent.load(), 0b0011);
  board.flow_set_session_masks(7, 0, 0);
  EXPECT_EQ(board.sessions(), 0u);
  EXPECT_EQ(recent.load(), 0);
  EXPECT_EQ(blocked.load(), 0);
}

}  // namespace
}  // namespace quelt::rate
