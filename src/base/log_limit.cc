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

namespace {

void write_limited(LogLimiter& limiter, spdlog::level::level_enum level, std::string_view kind, std::string_view line,
                   LogLimiter::Clock::time_point now) {
  LogLimiter::Decision d = limiter.admit(kind, now);
  if (d.left_out > 0) spdlog::warn("{}: {} more such lines left out", kind, d.left_out);
  if (d.write) spdlog::log(level, "{}", line);
}

}  // namespace

void LogLimiter::warn(std::string_view kind, std::string_view line, Clock::time_point now) {
  write_limited(*this, spdlog::level::warn, kind, line, now);
}

void LogLimiter::info(std::string_view kind, std::string_view line, Clock::time_point now) {
  write_limited(*this, spdlog::level::info, kind, line, now);
}

void log_warn_limited(std::string_view kind, std::string_view line) { process_log_limiter().warn(kind, line); }

void log_info_limited(std::string_view kind, std::string_view line) { process_log_limiter().info(kind, line); }

}  // namespace quelt
