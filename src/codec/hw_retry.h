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

// The one record shared by every display's encode thread; each method takes
// the lock itself.
class SharedHwRetry {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Hardware may be tried: not given up on, and no back-off still running.
  bool may_try(TimePoint now) const;
  // No hardware for the rest of the process; true when this call decided it.
  bool give_up();
  // A failure: starts the next back-off and returns its length in seconds.
  uint64_t failed(TimePoint now, uint64_t ran_seconds);
  HwRetryState snapshot() const;
  // Moves the next try, as if time had passed (tests).
  void retry_at_for_testing(std::optional<TimePoint> at);

 private:
  mutable std::mutex mu_;
  HwRetryState state_;
};
SharedHwRetry& hw_retry_shared();

}  // namespace quelt
