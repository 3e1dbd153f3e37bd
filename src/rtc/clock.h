// The clock of the media pieces: every operation takes `now`, so tests run
// them on made-up time.
#pragma once

#include <chrono>
#include <cstdint>

namespace quelt::rtc {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

inline int64_t to_us(Clock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); }
inline double to_seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace quelt::rtc
