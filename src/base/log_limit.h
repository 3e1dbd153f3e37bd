// Log lines that outside peers can cause at will (refused requests) are
// rate-limited per kind, so a flood cannot push the start-up history out of
// the capped host log: the first few lines of each window are written, the
// rest only counted, and the count is written as one line when the kind's
// next window begins.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace quelt {

class LogLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  inline static constexpr unsigned kPerWindow = 5;

  explicit LogLimiter(unsigned per_window = kPerWindow, Clock::duration window = std::chrono::seconds(1))
      : per_window_(per_window), window_(window) {}

  struct Decision {
    bool write = false;     // write this line
    uint64_t left_out = 0;  // lines of this kind left out in the window that just ended
  };
  // One line of `kind` at `now`. Kinds are the caller's fixed names, never outside text.
  Decision admit(std::string_view kind, Clock::time_point now);

  // admit, then a warning through the default logger: first the count of the
  // lines left out (when there were any), then `line` (when it may be written).
  void warn(std::string_view kind, std::string_view line, Clock::time_point now = Clock::now());
  // The same for a line at info (the count still comes as a warning).
  void info(std::string_view kind, std::string_view line, Clock::time_point now = Clock::now());

  // Forgets every window: the next line of each kind starts a new one.
  void reset() {
    std::lock_guard lock(mu_);
    kinds_.clear();
  }

 private:
  struct Window {
    Clock::time_point start;
    unsigned written = 0;
    uint64_t left_out = 0;
  };
  unsigned per_window_;
  Clock::duration window_;
  std::mutex mu_;
  std::map<std::string, Window, std::less<>> kinds_;
};

// The process-wide limiter (5 lines per second per kind); never destroyed,
// as lines may still come while statics are torn down.
inline LogLimiter& process_log_limiter() {
  static auto* limiter = new LogLimiter();
  return *limiter;
}

// LogLimiter::warn on the process-wide limiter.
void log_warn_limited(std::string_view kind, std::string_view line);
// LogLimiter::info on the same limiter.
void log_info_limited(std::string_view kind, std::string_view line);

}  // namespace quelt
