// The log lines anyone can cause by opening sessions (connects, refusals,
// the ends of sessions never let in) or streams go through the process's
// log limiter: the first lines of each kind in full, then a count. A viewer
// that was let in always gets its last lines. Include from .cc files only
// (spdlog).
#pragma once

#include <spdlog/spdlog.h>

#include <string>
#include <string_view>

#include "base/log_limit.h"

namespace quelt::session {

inline constexpr std::string_view kLogStart = "session start";
inline constexpr std::string_view kLogRefused = "session refused";
inline constexpr std::string_view kLogEnd = "session end";
inline constexpr std::string_view kLogStream = "stream";
inline constexpr std::string_view kLogStreamFailed = "stream failed";

inline void session_end_line(bool let_in, const std::string& line) {
  if (let_in) {
    spdlog::info("{}", line);
  } else {
    log_info_limited(kLogEnd, line);
  }
}

}  // namespace quelt::session
