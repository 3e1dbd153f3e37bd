// The process clock that stamps pictures and encoded frames, and the wall
// clock in whole seconds that state files record.
#pragma once

#include <cstdint>

namespace quelt {

// Microseconds since an instant taken the first time any thread asks.
uint64_t process_uptime_us();

// Whole seconds since 1970-01-01 00:00:00 UTC, truncated; 0 at or before it.
uint64_t unix_now_secs();

}  // namespace quelt
