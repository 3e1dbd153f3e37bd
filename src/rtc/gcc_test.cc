#include "rtc/gcc.h"

#include <gtest/gtest.h>

#include "rtc/rtc_clock_testing.h"

namespace quelt::rtc {
namespace {

using testing::at_ms;

TEST(OveruseDetector, SteadyDelayIsNormalGrowingDelayIsOveruseShrinkingIsUnderuse) {
  OveruseDetector d;
  for (int i = 0; i < 50; ++i) EXPECT_EQ(d.update(0, 33, 33.0 * i), BandwidthUsage::kNormal);
  BandwidthUsage u = BandwidthUsage::kNormal;
  double t = 50 * 33;
  for (int i = 0; i < 60 && u != BandwidthUsage::kOverusing; ++i) u = d.update(20, 33, t += 53);
  EXPECT_EQ(u, BandwidthUsage::kOverusing);
  for (int i = 0; i < 60 && u != BandwidthUsage::kUnderusing; ++i) u = d.update(-25, 33, t += 8);
  EXPECT_EQ(u, BandwidthUsage::kUnderusing);
  EXPECT_GE(d.threshold_ms(), 6);
  EXPECT_LE(d.threshold_ms(), 600);
}

// Packets of 1,200 bytes at `bps`, arriving after a queue that grows by
// `queue_growth_us` per packet; fed back every 100 ms.
void feed(SendSideEstimator& e, double bps, int64_t queue_growth_us, double from_ms, double to_ms) {
  const double gap_us = 1200 * 8 / bps * 1e6;
  std::vector<PacketResult> batch;
  int64_t queue = 0;
  double last_feedback = from_ms;
  for (double t_us = from_ms * 1000; t_us < to_ms * 1000; t_us += gap_us) {
    queue += queue_growth_us;
    batch.push_back({int64_t(t_us), int64_t(t_us) + 20'000 + queue, 1200});
    if (t_us / 1000 - last_feedback >= 100) {
      e.on_packet_results(batch, at_ms(t_us / 1000));
      batch.clear();
      last_feedback = t_us / 1000;
    }
  }
}

TEST(SendSideEstimator, ALinkThatKeepsUpLetsTheEstimateRiseAndAGrowingQueueCutsIt) {
  SendSideEstimator e(5'000'000, 1'000'000, 40'000'000);
  EXPECT_EQ(e.estimate(), 5'000'000);
  feed(e, 8'000'000, 0, 0, 5000);
  EXPECT_GT(e.estimate(), 5'000'000);
  ASSERT_TRUE(e.received_rate());
  EXPECT_NEAR(*e.received_rate(), 8'000'000, 800'000);
  // Not far past what arrives.
  EXPECT_LE(e.estimate(), 1.5 * 8'000'000 + 10'000 + 1);
  const double before = e.estimate();
  feed(e, 8'000'000, 300, 5000, 7000);
  EXPECT_EQ(e.usage(), BandwidthUsage::kOverusing);
  EXPECT_LT(e.estimate(), before);
  EXPECT_LE(e.delay_based(), 0.85 * 8'000'000 * 1.05);
}

TEST(SendSideEstimator, LossCutsAndALossFreeLinkRecovers) {
  SendSideEstimator e(5'000'000, 1'000'000, 40'000'000);
  e.on_loss_fraction(64, at_ms(0));  // 25% lost
  EXPECT_DOUBLE_EQ(e.loss_based(), 5'000'000 * (1 - 0.5 * 0.25));
  e.on_loss_fraction(10, at_ms(100));  // 4%: hold
  EXPECT_DOUBLE_EQ(e.loss_based(), 5'000'000 * (1 - 0.5 * 0.25));
  e.on_loss_fraction(0, at_ms(200));
  EXPECT_GT(e.loss_based(), 5'000'000 * (1 - 0.5 * 0.25));
  // The bounds hold whatever comes.
  for (int i = 0; i < 200; ++i) e.on_loss_fraction(255, at_ms(300 + i));
  EXPECT_EQ(e.estimate(), 1'000'000);
}

}  // namespace
}  // namespace quelt::rtc
