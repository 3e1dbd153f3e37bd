// How often a peer may make the host do something it can ask for at will (a
// chat line, a notification on this computer): a burst at once, then a
// steady rate. Not thread-safe; the owner keeps it behind its own lock.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace quelt {

class BurstLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // `burst` at once; after that one more each `every`.
  BurstLimit(unsigned burst, Clock::duration every) : burst_(burst), every_(every) {}

  // Whether one more may go now; a refused one costs nothing.
  bool take(Clock::time_point now = Clock::now()) {
    refill(now);
    if (tokens_ < 1.0) return false;
    tokens_ -= 1.0;
    return true;
  }

  // The allowance is whole again: the limit remembers nothing worth keeping.
  bool full(Clock::time_point now = Clock::now()) {
    refill(now);
    return tokens_ >= static_cast<double>(burst_);
  }

 private:
  void refill(Clock::time_point now) {
    if (!started_) {
      started_ = true;
      last_ = now;
      tokens_ = static_cast<double>(burst_);
      return;
    }
    if (now <= last_) return;
    const double gained = std::chrono::duration<double>(now - last_) / std::chrono::duration<double>(every_);
    tokens_ = std::min(static_cast<double>(burst_), tokens_ + gained);
    last_ = now;
  }

  unsigned burst_;
  Clock::duration every_;
  double tokens_ = 0;
  Clock::time_point last_{};
  bool started_ = false;
};

}  // namespace quelt
