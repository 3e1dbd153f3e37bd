#include "rtc/quelt_estimator.h"

#include <gtest/gtest.h>

#include "rtc/rtc_clock_testing.h"

namespace quelt::rtc {
namespace {

using testing::at_ms;
using testing::kT0;

TargetRuleState fresh() {
  TargetRuleState s;
  s.last_sample = kT0;
  return s;
}

TEST(QueltEstimator, StartsAtFiveMegabitsInTheCell) {
  auto cell = std::make_shared<BitrateCell>();
  QueltEstimator e(cell, kT0);
  EXPECT_EQ(e.target(), 5'000'000);
  EXPECT_EQ(cell->get(), 5'000'000);
  EXPECT_EQ(e.controller().estimate(), 5'000'000);
}

TEST(QueltEstimator, ClimbsFifteenPercentWhenEightyPercentArrives) {
  TargetRuleState s = fresh();
  s.target = 10'000'000;
  s.previous_base = 10'000'000;
  s.delivered.emplace_back(at_ms(500), 9'000'000 / 8);
  EXPECT_DOUBLE_EQ(target_rule(s, 10'000'000, at_ms(1000)), 11'500'000);
  EXPECT_DOUBLE_EQ(s.multiplier, 1.15);
  ASSERT_EQ(s.samples.size(), 1u);
  EXPECT_EQ(s.samples[0].second, 9'000'000);  // ceiling 18,000,000
  // Less than a second later: no sample, no climb.
  EXPECT_DOUBLE_EQ(target_rule(s, 10'000'000, at_ms(1500)), 11'500'000);
  EXPECT_EQ(s.samples.size(), 1u);
}

TEST(QueltEstimator, ACutOfMoreThanThreePercentStartsOver) {
  TargetRuleState s = fresh();
  s.multiplier = 1.3;
  s.previous_base = 10'000'000;
  s.delivered.emplace_back(at_ms(900), 10'000'000 / 8);
  target_rule(s, 9'600'000, at_ms(2000));
  EXPECT_DOUBLE_EQ(s.multiplier, 1.0);
  EXPECT_TRUE(s.samples.empty());  // no sample in that run
  EXPECT_EQ(s.previous_base, 9'600'000);
  // 3% exactly is not a cut.
  s.multiplier = 1.3;
  target_rule(s, 9'312'000, at_ms(2100));
  EXPECT_DOUBLE_EQ(s.multiplier, 1.3);
}

TEST(QueltEstimator, TheRaiseNearTheTopStopsAtFortyMegabits) {
  TargetRuleState s = fresh();
  s.multiplier = 1.5;
  s.target = 30'000'000;
  s.previous_base = 39'000'000;
  s.samples.emplace_back(at_ms(0), 30'000'000);
  s.delivered.emplace_back(at_ms(999), 35'000'000 / 8);
  const double t = target_rule(s, 39'000'000, at_ms(1000));
  EXPECT_NEAR(s.multiplier, 40.0 / 39.0, 1e-12);
  EXPECT_LE(t, 40'000'000);
  EXPECT_NEAR(t, 40'000'000, 1e-6);
}

TEST(QueltEstimator, NothingDeliveredForTenSecondsHoldsTheCeilingAtFive) {
  TargetRuleState s = fresh();
  s.multiplier = 2;
  s.samples.emplace_back(at_ms(0), 20'000'000);
  for (int i = 1; i <= 11; ++i) target_rule(s, 20'000'000, at_ms(1000.0 * i));
  // The 20 Mb/s second fell out; every later second delivered nothing.
  double peak = 0;
  for (const auto& x : s.samples) peak = std::max(peak, x.second);
  EXPECT_EQ(peak, 0);
  EXPECT_EQ(s.target, 5'000'000);
  // And the floor: a tiny base still gives 1 Mb/s.
  s.multiplier = 1;
  EXPECT_EQ(target_rule(s, 100'000, at_ms(11'500)), 1'000'000);
}

TEST(QueltEstimator, DeliveredBytesAgeOutAfterOneSecondExactlyKept) {
  TargetRuleState s = fresh();
  s.target = 1'000'000;
  s.delivered.emplace_back(at_ms(0), 1000);
  s.delivered.emplace_back(at_ms(5000), 500);  // from the future: counts as now
  target_rule(s, 5'000'000, at_ms(1000));
  EXPECT_EQ(s.delivered.size(), 2u);
  target_rule(s, 5'000'000, at_ms(1000.001));
  EXPECT_EQ(s.delivered.size(), 1u);
}

TEST(QueltEstimator, FeedbackWithoutTransportFeedbackOrReportsAnnouncesNothing) {
  auto cell = std::make_shared<BitrateCell>();
  QueltEstimator e(cell, kT0);
  EXPECT_EQ(e.on_feedback({}, at_ms(100)), std::nullopt);
  EXPECT_TRUE(e.rule().delivered.empty());
  // A report: the first announcement carries twice the target, the same
  // value again is not announced.
  EstimatorFeedback rr;
  rr.loss_fractions = {0};
  EXPECT_EQ(e.on_feedback(rr, at_ms(200)), 10'000'000);
  EXPECT_EQ(e.on_feedback(rr, at_ms(300)), std::nullopt);
  // Heavy loss cuts the base, the target and the announcement follow.
  rr.loss_fractions = {128};
  auto event = e.on_feedback(rr, at_ms(400));
  ASSERT_TRUE(event);
  EXPECT_LT(*event, 10'000'000);
  EXPECT_EQ(cell->get(), *event / 2);
}

}  // namespace
}  // namespace quelt::rtc
