// Instants for tests: a fixed origin and offsets in milliseconds.
#pragma once

#include <chrono>

#include "rate/flow.h"

namespace quelt::rate::testing {

inline const Instant kT0 = Instant{} + std::chrono::hours(1);

inline Instant at_ms(double ms) {
  return kT0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

inline Clock::duration ms(double v) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(v));
}

}  // namespace quelt::rate::testing
