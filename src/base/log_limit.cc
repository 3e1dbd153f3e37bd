#include "base/log_limit.h"

#include <spdlog/spdlog.h>

namespace quelt {

LogLimiter::Decision LogLimiter::admit(std::string_view kind, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = kinds_.find(kind);
  if (it == kinds_.end()) it = kinds_.emplace(std::string(kind), Window{now}).first;
  Window& w = it->second;
  Decision d;
  if (now - w.start >= window_) {
    d.left_out = w.left_out;
    w = Window{now};
  }
  if (w.written < per_window_) {
    ++w.written;
    d.write = true;
  } else {
    ++w.left_out;
  }
  return d;
}

void LogLimiter::warn(std::string_view kind, std::string_view line, Clock::time_point now) {
  Decision d = admit(kind, now);
  if (d.left_out > 0) spdlog::warn("{}: {} more such lines left out", kind, d.left_out);
  if (d.write) spdlog::warn("{}", line);
}

void log_warn_limited(std::string_view kind, std::string_view line) {
  static LogLimiter* limiter = new LogLimiter();
  limiter->warn(kind, line);
}

}  // namespace quelt
