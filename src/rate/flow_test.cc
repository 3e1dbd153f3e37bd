#include "rate/flow.h"

#include <gtest/gtest.h>

#include <cmath>

#include "rate/test_clock.h"
#include "testing/log_capture.h"

namespace quelt::rate {
namespace {

using testing::at_ms;
using testing::ms;

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

TEST(FlowEstimator, PacingRateFollowsTheTarget) {
  FlowEstimator f;
  EXPECT_EQ(f.pacing_rate(), 500'000);
  flow_set_target_bitrate(f, 8'000'000);
  EXPECT_EQ(f.pacing_rate(), 1'000'000);
}

TEST(FlowEstimator, KeepsAtMost256Records) {
  FlowEstimator f;
  for (uint32_t i = 0; i < 257; ++i) flow_record_sent(f, 0, i, 10, at_ms(i));
  ASSERT_EQ(f.records.size(), kFlowMaxRecords);
  EXPECT_EQ(f.records.front().frame_id, 1u);
  EXPECT_EQ(f.records.back().frame_id, 256u);
  EXPECT_EQ(f.total_sent, 2570u);
}

TEST(FlowEstimator, MoreBytesOfTheSameFrameGrowItsRecord) {
  FlowEstimator f;
  flow_record_sent(f, 0, 7, 100, at_ms(0));
  flow_record_sent(f, 0, 7, 50, at_ms(1));
  ASSERT_EQ(f.records.size(), 1u);
  EXPECT_EQ(f.records[0].bytes, 150u);
  EXPECT_EQ(f.records[0].cumulative_sent, 150u);
  EXPECT_EQ(f.records[0].sent_at, at_ms(0));
  flow_record_sent(f, 1, 7, 30, at_ms(2));
  ASSERT_EQ(f.records.size(), 2u);
  EXPECT_EQ(f.records[1].in_flight_before, 150u);
  EXPECT_EQ(f.records[1].cumulative_sent, 180u);
}

TEST(FlowEstimator, AckCoversEarlierFramesOfItsDisplayOnly) {
  FlowEstimator f;
  flow_record_sent(f, 0, 3, 10, at_ms(0));
  flow_record_sent(f, 1, 4, 10, at_ms(1));
  flow_record_sent(f, 0, 4, 10, at_ms(2));
  flow_record_sent(f, 0, 5, 10, at_ms(3));
  flow_record_sent(f, 0, 6, 10, at_ms(4));
  flow_on_frame_ack(f, 0, 5, {}, at_ms(20));
  ASSERT_EQ(f.records.size(), 2u);
  EXPECT_EQ(f.records[0].display, 1);
  EXPECT_EQ(f.records[0].frame_id, 4u);
  EXPECT_EQ(f.records[1].frame_id, 6u);
  EXPECT_EQ(f.total_acked, 30u);
  EXPECT_TRUE(f.ack_mode);
  EXPECT_EQ(f.last_ack_at, at_ms(20));
}

TEST(FlowEstimator, AckCoversAcrossTheWrap) {
  FlowEstimator f;
  flow_record_sent(f, 0, 0xFFFF'FFFEu, 10, at_ms(0));
  flow_record_sent(f, 0, 2, 10, at_ms(1));
  flow_record_sent(f, 0, 3, 10, at_ms(2));
  flow_on_frame_ack(f, 0, 2, {}, at_ms(10));
  ASSERT_EQ(f.records.size(), 1u);
  EXPECT_EQ(f.records[0].frame_id, 3u);
  // Half the number space ahead is not covered.
  FlowEstimator g;
  flow_record_sent(g, 0, 0x8000'0001u, 10, at_ms(0));
  flow_on_frame_ack(g, 0, 0, {}, at_ms(10));
  EXPECT_EQ(g.records.size(), 1u);
}

TEST(FlowEstimator, AckWithoutItsOwnRecordTakesNoRoundTrip) {
  FlowEstimator f;
  flow_record_sent(f, 0, 1, 10, at_ms(0));
  flow_record_sent(f, 0, 2, 10, at_ms(1));
  flow_on_frame_ack(f, 0, 9, {}, at_ms(30));
  EXPECT_TRUE(f.records.empty());
  EXPECT_FALSE(f.rtt_min.value);
  EXPECT_FALSE(f.newest_acked_sent_at);
  EXPECT_EQ(f.queue_delay_ms, 0);
  // An ack that covers nothing still enters ack mode and marks the time.
  FlowEstimator g;
  flow_on_frame_ack(g, 2, 1, {}, at_ms(5));
  EXPECT_TRUE(g.ack_mode);
  EXPECT_EQ(g.last_ack_at, at_ms(5));
}

TEST(FlowEstimator, HoldLongerThanTheRoundTripIsNotSubtracted) {
  struct Case {
    double hold_ms, expect_corrected;
  } cases[] = {{30, 20}, {5, 15}, {20, 20}};
  for (const auto& c : cases) {
    FlowEstimator f;
    flow_record_sent(f, 0, 1, 10, at_ms(0));
    flow_on_frame_ack(f, 0, 1, ms(c.hold_ms), at_ms(20));
    ASSERT_TRUE(f.corrected_rtt_min.value);
    EXPECT_NEAR(*f.corrected_rtt_min.value, c.expect_corrected, 1e-9) << c.hold_ms;
    EXPECT_NEAR(*f.rtt_min.value, 20, 1e-9);
  }
}

TEST(FlowEstimator, QueueDelayIsTheExcessOverTheMinimum) {
  FlowEstimator f;
  flow_set_target_bitrate(f, 8'000'000);  // 1,000,000 bytes per second
  // Frame 1: 20 ms round trip, 1000 bytes need 1 ms: excess 19, base 20: no delay.
  flow_record_sent(f, 0, 1, 1000, at_ms(0));
  flow_on_frame_ack(f, 0, 1, {}, at_ms(20));
  EXPECT_EQ(f.queue_delay_ms, 0);
  // Frame 2: 70 ms, 1000 bytes: excess 69, base 20: 49 -> 0.3 * 49.
  flow_record_sent(f, 0, 2, 1000, at_ms(100));
  flow_on_frame_ack(f, 0, 2, {}, at_ms(170));
  EXPECT_NEAR(f.queue_delay_ms, 0.3 * 49, 1e-6);
  // Frame 3: again 20 ms: the delay decays by 0.7.
  flow_record_sent(f, 0, 3, 1000, at_ms(200));
  flow_on_frame_ack(f, 0, 3, {}, at_ms(220));
  EXPECT_NEAR(f.queue_delay_ms, 0.7 * 0.3 * 49, 1e-6);
}

TEST(FlowEstimator, AcknowledgedNewerFrameDropsOldLostOnes) {
  FlowEstimator f;
  flow_record_sent(f, 1, 1, 10, at_ms(0));    // will be 1 s old: lost
  flow_record_sent(f, 1, 2, 10, at_ms(500));  // younger than 1 s: kept
  flow_record_sent(f, 0, 1, 10, at_ms(600));
  flow_on_frame_ack(f, 0, 1, {}, at_ms(1000));
  ASSERT_EQ(f.records.size(), 1u);
  EXPECT_EQ(f.records[0].display, 1);
  EXPECT_EQ(f.records[0].frame_id, 2u);
}

TEST(FlowEstimator, GoodputOverHalfSecondIntervals) {
  FlowEstimator f;
  flow_record_sent(f, 0, 1, 50'000, at_ms(0));
  flow_on_frame_ack(f, 0, 1, {}, at_ms(100));
  EXPECT_EQ(f.goodput, 0);
  EXPECT_EQ(f.interval_bytes, 50'000u);
  flow_record_sent(f, 0, 2, 50'000, at_ms(200));
  flow_on_frame_ack(f, 0, 2, {}, at_ms(500));
  EXPECT_NEAR(f.goodput, 100'000 / 0.5, 1e-6);
  flow_record_sent(f, 0, 3, 100'000, at_ms(600));
  flow_on_frame_ack(f, 0, 3, {}, at_ms(1000));
  EXPECT_NEAR(f.goodput, 0.4 * 200'000 + 0.6 * 200'000, 1e-6);
  flow_record_sent(f, 0, 4, 300'000, at_ms(1100));
  flow_on_frame_ack(f, 0, 4, {}, at_ms(1500));
  EXPECT_NEAR(f.goodput, 0.4 * 600'000 + 0.6 * 200'000, 1e-6);
  auto snap = flow_snapshot(f, at_ms(1600));
  EXPECT_NEAR(snap.goodput_bps, 8 * f.goodput, 1e-6);
  EXPECT_EQ(flow_snapshot(f, at_ms(2600)).goodput_bps, 0);  // no ack within the last second
}

TEST(FlowEstimator, WindowedMinimum) {
  WindowedMin w;
  w.offer(30, at_ms(0));
  w.offer(40, at_ms(100));
  EXPECT_EQ(w.value, 30);
  w.offer(20, at_ms(200));
  EXPECT_EQ(w.value, 20);
  w.offer(50, at_ms(10'199));
  EXPECT_EQ(w.value, 20);
  w.offer(50, at_ms(10'200));  // the kept one is 10 s old
  EXPECT_EQ(w.value, 50);
  EXPECT_EQ(w.at, at_ms(10'200));
}

TEST(FlowEstimator, BufferDrainModeDropsDepartedFrames) {
  FlowEstimator f;
  flow_record_sent(f, 0, 1, 1000, at_ms(0));
  flow_record_sent(f, 0, 2, 1000, at_ms(10));
  flow_record_sent(f, 0, 3, 1000, at_ms(20));
  flow_on_transport_progress(f, 1500, at_ms(30));  // 1500 of 3000 left
  ASSERT_EQ(f.records.size(), 2u);
  EXPECT_EQ(f.records[0].frame_id, 2u);
  EXPECT_EQ(f.transmitted_high, 1500u);
  EXPECT_NEAR(*f.rtt_min.value, 30, 1e-9);
  // A fuller buffer later never lowers what is known to have left.
  flow_on_transport_progress(f, 2500, at_ms(40));
  EXPECT_EQ(f.transmitted_high, 1500u);
  flow_on_transport_progress(f, 0, at_ms(45));
  EXPECT_TRUE(f.records.empty());
  EXPECT_FALSE(f.last_sample_at);
}

TEST(FlowEstimator, AckModeIgnoresTheBufferForRecords) {
  FlowEstimator f;
  flow_enter_ack_mode(f);
  flow_record_sent(f, 0, 1, 1000, at_ms(0));
  flow_on_transport_progress(f, 0, at_ms(30));
  EXPECT_EQ(f.records.size(), 1u);
  EXPECT_EQ(f.transmitted_high, 1000u);
  EXPECT_FALSE(f.rtt_min.value);
}

TEST(FlowEstimator, RateSamplesAreSpacedAndExpire) {
  FlowEstimator f;
  for (int i = 0; i < 40; ++i) flow_record_sent(f, 0, i, 1000, at_ms(i));
  flow_on_transport_progress(f, 39'000, at_ms(0));  // first: sets the base
  EXPECT_EQ(f.last_sample_at, at_ms(0));
  flow_on_transport_progress(f, 38'000, at_ms(50));  // 50 ms later: nothing, not even the instant
  EXPECT_TRUE(f.rate_samples.empty());
  EXPECT_EQ(f.last_sample_at, at_ms(0));
  flow_on_transport_progress(f, 37'000, at_ms(100));
  ASSERT_EQ(f.rate_samples.size(), 1u);
  EXPECT_NEAR(f.rate_samples[0].bytes_per_second, 2000 / 0.1, 1e-6);
  flow_on_transport_progress(f, 36'000, at_ms(2100));  // the first sample is exactly 2 s old: stays
  EXPECT_EQ(f.rate_samples.size(), 2u);
  flow_on_transport_progress(f, 35'000, at_ms(2201));  // now it is older
  ASSERT_EQ(f.rate_samples.size(), 2u);
  EXPECT_EQ(f.rate_samples[0].at, at_ms(2100));
}

TEST(FlowEstimator, FrameLimitBlocks) {
  struct Case {
    uint32_t fps;
    bool sample;
    size_t limit;
  } cases[] = {{0, true, 6}, {0, false, 3}, {144, false, 8}, {144, true, 11}};
  for (const auto& c : cases) {
    FrameRateTable rates{};
    rates[2] = c.fps;
    FlowEstimator f;
    f.frame_rates = &rates;
    flow_note_transport_rtt(f, 20, at_ms(0));
    if (c.sample) f.rate_samples.push_back({at_ms(0), 1e9});
    for (size_t i = 0; i + 1 < c.limit; ++i) flow_record_sent(f, 0, uint32_t(i), 100, at_ms(double(i)));
    EXPECT_FALSE(flow_send_blocked(f, at_ms(30))) << c.fps << " " << c.sample;
    flow_record_sent(f, 0, 999, 100, at_ms(31));
    EXPECT_TRUE(flow_send_blocked(f, at_ms(32))) << c.fps << " " << c.sample;
  }
}

TEST(FlowEstimator, OldFrameOrSlowDrainBlocks) {
  FlowEstimator f;  // round trip 40 without samples
  flow_record_sent(f, 0, 1, 100, at_ms(0));
  EXPECT_FALSE(flow_send_blocked(f, at_ms(160)));
  EXPECT_TRUE(flow_send_blocked(f, at_ms(161)));
  // No frame recorded for 750 ms: never blocked.
  EXPECT_FALSE(flow_send_blocked(f, at_ms(750)));

  FlowEstimator g;
  flow_enter_ack_mode(g);
  g.rate_samples.push_back({at_ms(0), 10'000});
  flow_record_sent(g, 0, 1, 1500, at_ms(0));  // 150 ms at the peak: not above 160
  EXPECT_FALSE(flow_send_blocked(g, at_ms(1)));
  flow_record_sent(g, 0, 2, 200, at_ms(1));  // 170 ms
  EXPECT_TRUE(flow_send_blocked(g, at_ms(2)));
}

TEST(FlowEstimator, StuckViewerIsLoggedOnceAndNotHeld) {
  quelt::testing::LogCapture log;
  FlowEstimator f;
  flow_record_sent(f, 0, 1, 100, at_ms(0));
  flow_record_sent(f, 0, 2, 100, at_ms(3900));
  EXPECT_TRUE(flow_send_blocked(f, at_ms(4000)));  // exactly 4 s: judged normally
  EXPECT_FALSE(f.stalled);
  EXPECT_FALSE(flow_send_blocked(f, at_ms(4001)));
  EXPECT_TRUE(f.stalled);
  EXPECT_FALSE(flow_send_blocked(f, at_ms(4300)));
  EXPECT_EQ(count_of(log.text(), "video link stuck (2 frames, oldest 4001 ms): not holding capture for it"), 1u);
  EXPECT_EQ(count_of(log.text(), "video link stuck"), 1u);
  // The acknowledgement of the old frame ends the stall; a new one logs again.
  flow_on_frame_ack(f, 0, 1, {}, at_ms(4400));
  EXPECT_FALSE(flow_send_blocked(f, at_ms(4450)));
  EXPECT_FALSE(f.stalled);
  EXPECT_FALSE(flow_send_blocked(f, at_ms(8000)));
  EXPECT_EQ(count_of(log.text(), "video link stuck"), 2u);
}

TEST(FlowEstimator, SnapshotFields) {
  FlowEstimator f;
  flow_set_target_bitrate(f, 8'000'000);  // 1,000,000 bytes/s
  flow_record_sent(f, 0, 1, 10'000, at_ms(0));
  flow_record_sent(f, 0, 2, 20'000, at_ms(5));
  flow_on_frame_ack(f, 0, 1, {}, at_ms(40));
  auto s = flow_snapshot(f, at_ms(60));
  // Oldest outstanding: frame 2, age 55 ms, own bytes 20 ms, with the 10,000 before it 30 ms.
  EXPECT_NEAR(s.own_lateness_ms, 35, 1e-6);
  EXPECT_NEAR(s.lateness_ms, 25, 1e-6);
  EXPECT_NEAR(s.rtt_ms, 40, 1e-9);  // ack mode: the measured minimum
  EXPECT_EQ(s.in_flight_bits, 160'000);
  EXPECT_EQ(s.queue_delay_ms, f.queue_delay_ms);
  // Outside ack mode the transport's round trip wins.
  FlowEstimator g;
  flow_note_transport_rtt(g, 12, at_ms(0));
  EXPECT_EQ(flow_snapshot(g, at_ms(1)).rtt_ms, 12);
  EXPECT_EQ(flow_snapshot(g, at_ms(1)).lateness_ms, 0);
}

TEST(FlowEstimator, LeavingAckModeForgetsTheAckMinima) {
  FlowEstimator f;
  flow_record_sent(f, 0, 1, 100, at_ms(0));
  flow_record_sent(f, 0, 2, 100, at_ms(1));
  flow_on_frame_ack(f, 0, 1, {}, at_ms(20));
  f.queue_delay_ms = 3;
  flow_leave_ack_mode(f);
  EXPECT_FALSE(f.ack_mode);
  EXPECT_FALSE(f.rtt_min.value);
  EXPECT_FALSE(f.corrected_rtt_min.value);
  EXPECT_FALSE(f.newest_acked_sent_at);
  EXPECT_EQ(f.records.size(), 1u);
  EXPECT_EQ(f.queue_delay_ms, 3);
  flow_clear(f);
  EXPECT_TRUE(f.records.empty());
}

}  // namespace
}  // namespace quelt::rate
