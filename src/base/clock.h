// The process clock that stamps pictures and encoded frames.
#pragma once

#include <cstdint>

namespace quelt {

// Microseconds since an instant taken the first time any thread asks.
uint64_t process_uptime_us();

}  // namespace quelt
