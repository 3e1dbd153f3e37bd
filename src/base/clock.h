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

}  // namespace quelt
