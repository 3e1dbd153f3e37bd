#include "state/status_wait.h"

#include <thread>

#include "base/clock.h"

namespace quelt {

StatusPoll status_poll_default() {
  StatusPoll p;
  p.read = [] { return status_read(); };
  p.wall_now = [] { return unix_time_s(); };
  p.now = [] { return std::chrono::steady_clock::now(); };
  p.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return p;
}

std::optional<Status> status_wait_fresh(const StatusPoll& poll) {
  const auto start = poll.now();
  while (poll.now() - start < kStatusPollLimit) {
    if (auto status = poll.read(); status && status_is_current(status->updated, poll.wall_now())) return status;
    poll.sleep(kStatusPollEvery);
  }
  return std::nullopt;
}

}  // namespace quelt
