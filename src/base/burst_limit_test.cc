#include "base/burst_limit.h"

#include <gtest/gtest.h>

namespace quelt {
namespace {

using namespace std::chrono_literals;
using Clock = BurstLimit::Clock;

TEST(BurstLimit, ABurstThenOneEachIntervalNeverMoreThanTheBurstSaved) {
  BurstLimit limit(3, 1s);
  const Clock::time_point t0{};
  const struct {
    std::chrono::milliseconds at;
    bool allowed;
  } steps[] = {
      {0ms, true},    {0ms, true},     {1ms, true},     {2ms, false},   // the burst, then nothing
      {999ms, false}, {1001ms, true},  {1002ms, false},                 // one back after a second
      {1500ms, false}, {2002ms, true},                                  // refused tries cost nothing
      {60s, true},    {60s, true},     {60s, true},     {60s, false},   // a long pause saves one burst only
  };
  for (const auto& s : steps) EXPECT_EQ(limit.take(t0 + s.at), s.allowed) << s.at.count();
  EXPECT_FALSE(limit.full(t0 + 60s));
  EXPECT_TRUE(limit.full(t0 + 63s));
}

TEST(DropTally, TheFirstDropAtOnceThenACountPerInterval) {
  DropTally tally(10s);
  const Clock::time_point t0{};
  const struct {
    std::chrono::seconds at;
    std::optional<uint64_t> told;
  } steps[] = {
      {0s, 1}, {1s, std::nullopt}, {2s, std::nullopt}, {9s, std::nullopt},  // one line for the first
      {10s, 4},                                                             // then the count of the interval
      {11s, std::nullopt}, {30s, 2},
  };
  for (const auto& s : steps) EXPECT_EQ(tally.drop(t0 + s.at), s.told) << s.at.count();
}

}  // namespace
}  // namespace quelt
