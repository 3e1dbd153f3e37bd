#include "codec/hw_retry.h"

#include <algorithm>

namespace quelt {

uint64_t hw_retry_backoff(HwRetryState& s, std::chrono::steady_clock::time_point now, uint64_t ran_seconds) {
  const uint32_t n = ran_seconds >= 600 ? 0 : s.streak;
  const uint64_t delay = std::min<uint64_t>(60ull << std::min<uint32_t>(n, 10), 3600);
  s.streak = n == UINT32_MAX ? n : n + 1;
  s.retry_at = now + std::chrono::seconds(delay);
  return delay;
}

bool SharedHwRetry::may_try(TimePoint now) const {
  std::lock_guard lock(mu_);
  return !state_.unavailable && (!state_.retry_at || *state_.retry_at <= now);
}

bool SharedHwRetry::give_up() {
  std::lock_guard lock(mu_);
  if (state_.unavailable) return false;
  state_.unavailable = true;
  return true;
}

uint64_t SharedHwRetry::failed(TimePoint now, uint64_t ran_seconds) {
  std::lock_guard lock(mu_);
  return hw_retry_backoff(state_, now, ran_seconds);
}

HwRetryState SharedHwRetry::snapshot() const {
  std::lock_guard lock(mu_);
  return state_;
}

void SharedHwRetry::retry_at_for_testing(std::optional<TimePoint> at) {
  std::lock_guard lock(mu_);
  state_.retry_at = at;
}

SharedHwRetry& hw_retry_shared() {
  static SharedHwRetry* s = new SharedHwRetry();
  return *s;
}

}  // namespace quelt
