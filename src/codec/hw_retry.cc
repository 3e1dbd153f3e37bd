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

SharedHwRetry& hw_retry_shared() {
  static SharedHwRetry* s = new SharedHwRetry();
  return *s;
}

}  // namespace quelt
