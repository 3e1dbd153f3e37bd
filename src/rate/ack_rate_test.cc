#include "rate/ack_rate.h"

#include <gtest/gtest.h>

#include "rate/test_clock.h"

namespace quelt::rate {
namespace {

using testing::at_ms;

FlowSnapshot clean(double ack_bps) {
  FlowSnapshot s;
  s.rtt_ms = 40;
  s.goodput_bps = ack_bps;
  return s;
}

FlowSnapshot congested(double ack_bps) {
  FlowSnapshot s = clean(ack_bps);
  s.queue_delay_ms = 100;  // above max(0.25 x 40, 30)
  return s;
}

TEST(AckRate, StartsAtFourMegabitsUnderTheCeiling) {
  EXPECT_EQ(AckRate(30'000'000).target, 4'000'000);
  EXPECT_EQ(AckRate(30'000'000).max, 30'000'000);
  EXPECT_EQ(AckRate(1'000'000).target, 1'000'000);
}

TEST(AckRate, NoAcknowledgedRateChangesNothing) {
  AckRate c(30'000'000);
  EXPECT_EQ(ack_bitrate_control(c, clean(0), at_ms(0)), 4'000'000u);
  EXPECT_FALSE(c.first_update);
}

TEST(AckRate, ProbesFastAndNeverDecreasesBeforeSettling) {
  AckRate c(10'000'000);
  EXPECT_EQ(ack_bitrate_control(c, clean(4e6), at_ms(0)), 6'000'000u);
  EXPECT_EQ(ack_bitrate_control(c, clean(4e6), at_ms(249)), 6'000'000u);
  EXPECT_EQ(ack_bitrate_control(c, clean(4e6), at_ms(250)), 9'000'000u);
  EXPECT_EQ(ack_bitrate_control(c, congested(8e6), at_ms(1000)), 9'000'000u);  // not settled
  EXPECT_EQ(ack_bitrate_control(c, clean(8e6), at_ms(1100)), 10'000'000u);     // held at the ceiling
  // Not settled and sender-limited: no ramp either.
  AckRate d(30'000'000);
  EXPECT_EQ(ack_bitrate_control(d, clean(1e6), at_ms(0)), 4'000'000u);
  EXPECT_EQ(ack_bitrate_control(d, clean(1e6), at_ms(2999)), 4'000'000u);
}

TEST(AckRate, DecreaseRecordsTheRateAndRecoversCarefully) {
  AckRate c(30'000'000);
  ack_bitrate_control(c, clean(4e6), at_ms(0));  // 6e6
  // Settled: 0.85 x 6e6, lowered to 0.85 x the acknowledged rate.
  EXPECT_EQ(ack_bitrate_control(c, congested(5e6), at_ms(3000)), bitrate_u32(0.85 * 5e6));
  EXPECT_FALSE(c.probing);
  EXPECT_EQ(c.down_rate, 5e6);
  EXPECT_EQ(ack_bitrate_control(c, congested(4e6), at_ms(3299)), bitrate_u32(0.85 * 5e6));  // within 300 ms
  EXPECT_EQ(ack_bitrate_control(c, congested(5e6), at_ms(3300)), bitrate_u32(0.85 * 5e6));  // ack above 1.1 x
  EXPECT_EQ(ack_bitrate_control(c, congested(4e6), at_ms(3300)), bitrate_u32(0.85 * 4e6));
  EXPECT_EQ(c.down_rate, 4e6);
  // Growth waits a second after the decrease, then 6 % + 100,000 up to 90 % of 4e6.
  const double ceiling = 0.9 * 4e6;
  EXPECT_EQ(ack_bitrate_control(c, clean(3.4e6), at_ms(4299)), bitrate_u32(0.85 * 4e6));
  EXPECT_EQ(ack_bitrate_control(c, clean(3.4e6), at_ms(4300)), bitrate_u32(ceiling));
  EXPECT_EQ(ack_bitrate_control(c, clean(3.6e6), at_ms(4500)), bitrate_u32(ceiling));  // at the ceiling: 1 s steps
  EXPECT_EQ(ack_bitrate_control(c, clean(3.6e6), at_ms(5300)), bitrate_u32(1.02 * ceiling));
  // 15 s after the decrease the ceiling is forgotten.
  EXPECT_EQ(ack_bitrate_control(c, clean(3.6e6), at_ms(18'300)), bitrate_u32(1.06 * (1.02 * ceiling) + 100'000));
  EXPECT_FALSE(c.down_rate_at);
}

TEST(AckRate, DecreaseHasAFloor) {
  AckRate c(300'000);
  ack_bitrate_control(c, clean(280'000), at_ms(0));
  EXPECT_EQ(ack_bitrate_control(c, congested(280'000), at_ms(3000)), 250'000u);
}

TEST(AckRate, StalledLinkCountsAsCongested) {
  AckRate c(30'000'000);
  ack_bitrate_control(c, clean(1e6), at_ms(0));
  FlowSnapshot s = clean(1e6);
  s.blocked = true;
  s.own_lateness_ms = 50;  // above the round trip
  s.in_flight_bits = 4e6 * 40 / 1000 * 0.5;
  EXPECT_EQ(ack_bitrate_control(c, s, at_ms(3000)), bitrate_u32(0.85 * 4e6));  // no rate recorded
  EXPECT_TRUE(c.probing);
  EXPECT_FALSE(c.down_rate_at);
  // A late head frame is congestion too.
  FlowSnapshot late = clean(2e6);
  late.lateness_ms = 121;
  EXPECT_EQ(ack_bitrate_control(c, late, at_ms(3300)), bitrate_u32(0.85 * 2e6));
  EXPECT_FALSE(c.probing);
}

TEST(AckRate, SenderLimitedRampOnceSettled) {
  AckRate c(30'000'000);
  ack_bitrate_control(c, clean(1e6), at_ms(0));
  const double once = 1.06 * 4e6, twice = 1.06 * once;
  EXPECT_EQ(ack_bitrate_control(c, clean(1e6), at_ms(3000)), bitrate_u32(once));
  EXPECT_EQ(ack_bitrate_control(c, clean(1e6), at_ms(3199)), bitrate_u32(once));
  EXPECT_EQ(ack_bitrate_control(c, clean(1e6), at_ms(3200)), bitrate_u32(twice));
  FlowSnapshot late = clean(1e6);
  late.lateness_ms = 61;  // above the round trip + 20
  EXPECT_EQ(ack_bitrate_control(c, late, at_ms(3400)), bitrate_u32(twice));
}

TEST(AckRate, WishFitsThirtyTwoBits) {
  EXPECT_EQ(bitrate_u32(5e9), 4'294'967'295u);
  EXPECT_EQ(bitrate_u32(-3), 0u);
  EXPECT_EQ(bitrate_u32(12.9), 12u);
  AckRate c(4'294'967'295u);
  c.target = 4'200'000'000.0;
  EXPECT_EQ(ack_bitrate_control(c, clean(4.2e9), at_ms(0)), 4'294'967'295u);
}

}  // namespace
}  // namespace quelt::rate
