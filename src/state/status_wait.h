// Waiting for a host just started to show it runs: its status read every
// 300 ms for 20 s, and only a status written in the last 6 s counts, so one
// left by an earlier run is never taken for a running host.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "state/status.h"

namespace quelt {

struct StatusPoll {
  std::function<std::optional<Status>()> read;
  std::function<uint64_t()> wall_now;  // seconds since 1970
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};
// status_read, the system clocks and a real sleep.
StatusPoll status_poll_default();

inline constexpr std::chrono::milliseconds kStatusPollEvery{300};
inline constexpr std::chrono::seconds kStatusPollLimit{20};

// The first fresh status; none once 20 s have passed without one.
std::optional<Status> status_wait_fresh(const StatusPoll& poll);

}  // namespace quelt
