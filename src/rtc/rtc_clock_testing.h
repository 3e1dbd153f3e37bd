// Test helper: instants on a made-up clock, in milliseconds from an origin.
#pragma once

#include <chrono>

#include "rtc/clock.h"

namespace quelt::rtc::testing {

inline const Instant kT0 = Instant{} + std::chrono::hours(1);

inline Instant at_ms(double ms) {
  return kT0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

}  // namespace quelt::rtc::testing
