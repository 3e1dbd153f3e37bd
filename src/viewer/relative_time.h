// Short English phrases for a Unix time relative to now, for rows of the
// desktop app: how long ago, and how long something still lasts.
#pragma once

#include <cstdint>
#include <string>

namespace quelt::viewer {

std::string format_time_since(int64_t unix_seconds);
std::string format_time_left(int64_t unix_seconds);
// The same against a given now (whole seconds since 1970).
std::string format_time_since(int64_t unix_seconds, int64_t now);
std::string format_time_left(int64_t unix_seconds, int64_t now);

}  // namespace quelt::viewer
