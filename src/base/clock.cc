#include "base/clock.h"

#include <chrono>

namespace quelt {

uint64_t process_uptime_us() {
  static const auto epoch = std::chrono::steady_clock::now();
  auto d = std::chrono::steady_clock::now() - epoch;
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d - s);
  return static_cast<uint64_t>(s.count()) * 1'000'000 + static_cast<uint64_t>(ns.count()) / 1000;
}

uint64_t unix_now_secs() {
  auto secs = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}

}  // namespace quelt
