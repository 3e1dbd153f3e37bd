// When to try the hardware encoder again after it failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace quelt {

struct HwRetryState {
  std::optional<std::chrono::steady_clock::time_point> retry_at;
  uint32_t streak = 0;
  bool unavailable = false;  // no hardware for the rest of the process
};

// Records a failure and returns the delay in whole seconds; `ran_seconds` is
// how long the encoder worked (0 when it could not be made).
uint64_t hw_retry_backoff(HwRetryState& state, std::chrono::steady_clock::time_point now, uint64_t ran_seconds);

// The one record shared by every display's encode thread.
struct SharedHwRetry {
  std::mutex mu;
  HwRetryState state;
};
SharedHwRetry& hw_retry_shared();

}  // namespace quelt
