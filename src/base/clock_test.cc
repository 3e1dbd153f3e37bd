#include "base/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace quelt {
namespace {

TEST(UnixTime, SecondsAndMillisecondsReadTheSystemClock) {
  const auto before = static_cast<uint64_t>(std::time(nullptr));
  const uint64_t s = unix_time_s();
  const uint64_t ms = unix_time_ms();
  const auto after = static_cast<uint64_t>(std::time(nullptr));
  EXPECT_GE(s, before);
  EXPECT_LE(s, after);
  EXPECT_GE(ms / 1000, s);
  EXPECT_LE(ms / 1000, after);
}

TEST(ProcessUptime, NeverGoesBack) {
  uint64_t last = process_uptime_us();
  for (int i = 0; i < 1000; ++i) {
    const uint64_t now = process_uptime_us();
    EXPECT_GE(now, last);
    last = now;
  }
}

}  // namespace
}  // namespace quelt
