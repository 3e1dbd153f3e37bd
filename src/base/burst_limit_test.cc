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
      {0ms, true},     {0ms, true},    {1ms, true},     {2ms, false},  // the burst, then nothing
      {999ms, false},  {1001ms, true}, {1002ms, false},                // one back after a second
      {1500ms, false}, {2002ms, true},                                 // refused tries cost nothing
      {60s, true},     {60s, true},    {60s, true},     {60s, false},  // a long pause saves one burst only
  };
  for (const auto& s : steps) EXPECT_EQ(limit.take(t0 + s.at), s.allowed) << s.at.count();
  EXPECT_FALSE(limit.full(t0 + 60s));
  EXPECT_TRUE(limit.full(t0 + 63s));
}

}  // namespace
}  // namespace quelt
