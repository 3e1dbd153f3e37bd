// The process clock that stamps pictures and encoded frames, and the wall
// clock as Unix time for what is stored or told to others.
#pragma once

#include <cstdint>

namespace quelt {

// Microseconds since an instant taken the first time any thread asks.
uint64_t process_uptime_us();

// Whole seconds and milliseconds since the Unix epoch by the system clock;
// 0 for a clock set before 1970.
uint64_t unix_time_s();
uint64_t unix_time_ms();

// FILETIME, as the protocol gives times: 100-ns ticks since 1601-01-01 UTC.
inline constexpr uint64_t kFiletimeUnixEpoch = 116'444'736'000'000'000;  // 1970-01-01
uint64_t filetime_now();

}  // namespace quelt
