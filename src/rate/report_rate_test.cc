#include "rate/report_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rate/test_clock.h"

namespace quelt::rate {
namespace {

using testing::at_ms;

messages::Report report(uint32_t frames, std::optional<double> latency = std::nullopt, uint32_t dropped = 0,
                        std::optional<double> received = std::nullopt) {
  messages::Report r;
  r.frames = frames;
  r.dropped = dropped;
  r.latency_ms = latency;
  r.received_bps = received;
  return r;
}

constexpr uint32_t kCap = 30'000'000;

TEST(ReportRate, Table) {
  struct Step {
    const char* what;
    messages::Report r;
    double at;
    bool changed;
    uint32_t target;
  };
  struct Case {
    uint32_t start_target;
    bool probing;
    std::vector<Step> steps;
  } cases[] = {
      {10'000'000,
       false,
       {{"the first latency is no rise", report(10, 500), 0, true, 13'000'000},
        {"40 ms above the lowest is clean", report(10, 540), 100, true, 16'000'000},
        {"40.001 ms above is congested", report(10, 540.001), 200, true, 11'200'000},
        {"growth waits 2 s after a decrease", report(10, 500), 2199, false, 11'200'000},
        {"then 10 % of cap below 85 % of the old rate", report(10, 500), 2200, true, 13'600'000},
        {"no frames shown: no rise", report(0, 500), 2300, false, 13'600'000},
        {"a viewer that falls behind stops growth", report(10, 500, 0, 5'000'000), 2400, false, 13'600'000},
        {"but does not decrease", report(10, 500, 0, 5'500'000), 2500, true, 14'200'000}}},
      {10'000'000,
       true,
       {{"probing grows by half", report(10), 0, true, 15'000'000},
        {"probing without frames holds", report(0), 1, false, 15'000'000},
        {"probing up to cap", report(10), 2, true, 22'500'000},
        {"up to cap, exactly", report(10), 3, true, kCap},
        {"drops end probing", report(10, std::nullopt, 3), 4, true, 21'000'000},
        {"then growth is by 10 % of cap", report(10), 2004, true, 24'000'000}}},
      {1'000'000, false, {{"a decrease never goes below 8 % of cap", report(10, std::nullopt, 1), 0, true, 2'400'000}}},
      {29'700'000,
       false,
       {{"a rise cut to cap applies although small", report(10), 0, true, kCap},
        {"at cap nothing moves", report(10), 1, false, kCap}}},
  };
  for (const auto& c : cases) {
    ReportRate r(kCap);
    r.target = c.start_target;
    r.probing = c.probing;
    for (const auto& s : c.steps) {
      EXPECT_EQ(report_rate_update(r, s.r, at_ms(s.at)), s.changed) << s.what;
      EXPECT_EQ(r.target, s.target) << s.what;
    }
  }
}

TEST(ReportRate, RecoveryAboveEightyFivePercentIsSlow) {
  ReportRate r(kCap);
  r.target = 20'000'000;
  report_rate_update(r, report(1, std::nullopt, 1), at_ms(0));  // 14,000,000; old rate 20,000,000
  EXPECT_EQ(r.recovering, 1u);
  EXPECT_EQ(r.rate_at_drop, 20'000'000u);
  r.target = 17'000'000;  // at 85 % of the old rate
  EXPECT_TRUE(report_rate_update(r, report(1), at_ms(2000)));
  EXPECT_EQ(r.target, 17'600'000u);
  // A minute later recovery is over: 10 % of cap again.
  EXPECT_TRUE(report_rate_update(r, report(1), at_ms(60'001)));
  EXPECT_EQ(r.recovering, 0u);
  EXPECT_EQ(r.target, 20'600'000u);
}

TEST(ReportRate, KeepsThirtyLatencies) {
  ReportRate r(kCap);
  for (int i = 0; i < 35; ++i) report_rate_update(r, report(0, 100 + i), at_ms(i));
  ASSERT_EQ(r.latencies.size(), kReportLatencies);
  EXPECT_EQ(r.latencies.front(), 105);
  // Unusable latencies are not kept.
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    report_rate_update(r, report(0, bad), at_ms(100));
  }
  EXPECT_EQ(r.latencies.back(), 134);
}

}  // namespace
}  // namespace quelt::rate
