#include "viewer/delay_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "viewer/shared.h"

namespace quelt::viewer {
namespace {

TEST(DelayRecord, NothingToSayWithoutSamples) {
  DelayRecord r;
  EXPECT_FALSE(r.summary());
  r.add(3);
  r.clear();
  EXPECT_FALSE(r.summary());
}

TEST(DelayRecord, NearestRankFigures) {
  struct Case {
    const char* name;
    std::vector<double> samples;
    double median, p99, mean, max;
  };
  std::vector<double> one_to_hundred(100);
  std::iota(one_to_hundred.begin(), one_to_hundred.end(), 1.0);
  std::vector<double> one_slow(99, 10.0);
  one_slow.push_back(500);
  std::vector<double> two_slow(98, 10.0);
  two_slow.push_back(500);
  two_slow.push_back(400);
  const Case cases[] = {
      {"one sample", {7.5}, 7.5, 7.5, 7.5, 7.5},
      {"two samples: the lower is the median", {4, 2}, 2, 4, 3, 4},
      {"1 to 100", one_to_hundred, 50, 99, 50.5, 100},
      {"one slow frame in a hundred stays out of p99", one_slow, 10, 10, 14.9, 500},
      {"two slow frames in a hundred reach p99", two_slow, 10, 400, 18.8, 500},
  };
  for (const Case& c : cases) {
    // The order samples arrive in makes no difference.
    std::vector<double> shuffled = c.samples;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    DelayRecord r;
    for (double v : shuffled) r.add(v);
    auto s = r.summary();
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->count, c.samples.size()) << c.name;
    EXPECT_DOUBLE_EQ(s->median, c.median) << c.name;
    EXPECT_DOUBLE_EQ(s->p99, c.p99) << c.name;
    EXPECT_NEAR(s->mean, c.mean, 1e-9) << c.name;
    EXPECT_DOUBLE_EQ(s->max, c.max) << c.name;
  }
}

TEST(DelayRecord, KeepsOnlyTheNewestSamples) {
  DelayRecord r;
  for (size_t i = 0; i < DelayRecord::kCapacity; ++i) r.add(1000);
  for (size_t i = 0; i < DelayRecord::kCapacity - 1; ++i) r.add(1);
  r.add(2);
  EXPECT_EQ(r.size(), DelayRecord::kCapacity);
  EXPECT_EQ(r.total(), 2 * DelayRecord::kCapacity);
  auto s = r.summary();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->count, DelayRecord::kCapacity);
  EXPECT_DOUBLE_EQ(s->median, 1);
  EXPECT_DOUBLE_EQ(s->max, 2);  // every 1000 was overwritten
}

TEST(DelayRecord, TheSharedStateFeedsTheMeanAndTheRecord) {
  ViewerShared shared;
  EXPECT_FALSE(shared.stats.delay_summary());
  for (double ms : {30.0, 10.0, 20.0}) shared.stats.add_delay(ms);
  shared.stats.tick();
  EXPECT_DOUBLE_EQ(shared.stats.get().latency_ms, 20.0);
  shared.stats.add_delay(40);
  shared.stats.tick();
  EXPECT_DOUBLE_EQ(shared.stats.get().latency_ms, 40.0);  // the second's mean starts afresh
  auto s = shared.stats.delay_summary();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->count, 4u);  // the record keeps all four
  EXPECT_DOUBLE_EQ(s->median, 20);
  EXPECT_DOUBLE_EQ(s->p99, 40);
  shared.stats.clear_delays();
  EXPECT_FALSE(shared.stats.delay_summary());
  EXPECT_DOUBLE_EQ(shared.stats.get().latency_ms, 40.0);
}

}  // namespace
}  // namespace quelt::viewer
