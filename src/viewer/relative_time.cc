#include "viewer/relative_time.h"

#include <chrono>

#include "base/clock.h"

namespace quelt::viewer {
namespace {

int64_t now_seconds() { return static_cast<int64_t>(unix_time_s()); }

std::string plural(int64_t n, const char* unit, const char* tail) {
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s") + tail;
}

}  // namespace

std::string format_time_since(int64_t t, int64_t now) {
  if (now < 0) return "Just now";
  int64_t d = t > now ? 0 : now - t;
  if (d < 60) return "Just now";
  if (d < 3600) return std::to_string(d / 60) + " min ago";
  if (d < 86400) return std::to_string(d / 3600) + " h ago";
  if (d % 86400 == 0) return plural(d / 86400, "day", " ago");
  return plural((d + 1800) / 3600, "hour", " ago");
}

std::string format_time_left(int64_t t, int64_t now) {
  int64_t r = now < 0 ? t : t - now;
  if (r < 0) r = 0;
  if (r < 3600) {
    int64_t m = (r + 59) / 60;
    return std::to_string(m < 1 ? 1 : m) + " min left";
  }
  if (r < 172800) return plural((r + 3599) / 3600, "hour", " left");
  return plural(r / 86400, "day", " left");
}

std::string format_time_since(int64_t t) { return format_time_since(t, now_seconds()); }
std::string format_time_left(int64_t t) { return format_time_left(t, now_seconds()); }

}  // namespace quelt::viewer
