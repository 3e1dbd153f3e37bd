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

namespace {

template <class Unit>
uint64_t unix_time() {
  auto n = std::chrono::duration_cast<Unit>(std::chrono::system_clock::now().time_since_epoch()).count();
  return n > 0 ? static_cast<uint64_t>(n) : 0;
}

}  // namespace

uint64_t unix_time_s() { return unix_time<std::chrono::seconds>(); }
uint64_t unix_time_ms() { return unix_time<std::chrono::milliseconds>(); }

uint64_t filetime_now() {
  const auto ticks =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() /
      100;
  if (ticks < -static_cast<int64_t>(kFiletimeUnixEpoch)) return 0;
  return static_cast<uint64_t>(ticks + static_cast<int64_t>(kFiletimeUnixEpoch));
}

}  // namespace quelt
