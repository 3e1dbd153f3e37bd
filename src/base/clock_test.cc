#include "base/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace quelt {
namespace {

// Bounded by the precise real-time clock read around the calls: `std::time`
// reads the kernel's coarse seconds, which trail the precise clock by up to
// a tick, so just after a second turns it is one behind.
uint64_t realtime_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

TEST(UnixTime, SecondsAndMillisecondsReadTheSystemClock) {
  const uint64_t before = realtime_ms();
  const uint64_t s = unix_time_s();
  const uint64_t ms = unix_time_ms();
  const uint64_t after = realtime_ms();
  EXPECT_GE(s, before / 1000);
  EXPECT_LE(s, after / 1000);
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
  EXPECT_GE(ms / 1000, s);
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
