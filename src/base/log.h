// Process-wide logging set-up; code logs through spdlog's free functions.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace spdlog {
class logger;
}

namespace quelt {

// Console logging at the level SPDLOG_LEVEL names (default info).
void log_init_console();

// Once per host process, before anything logs: creates the log folder,
// appends every line of the process to `host.log` in it (no colour, one
// line at a time, written through at once) and sets the level from
// SPDLOG_LEVEL, or info when that is unset or not a valid filter. Viewers
// can make the host log, so the file is capped: past `max_bytes` it moves to
// `host.1.log` (replacing the previous one) and a new `host.log` begins.
// Folders made on the way are 0700 and the log files 0600, whatever the umask.
// A second call is a programming error and ends the process.
inline constexpr size_t kHostLogMaxBytes = 16u << 20;
Result<void> log_init_host(const std::filesystem::path& log_dir, size_t max_bytes = kHostLogMaxBytes);

// `client.log` in the log folder: lines browsers send to the host.
std::filesystem::path client_log_path(const std::filesystem::path& log_dir);

// The logger of `client.log`, capped like host.log (one rotated file,
// `client.1.log`). Its lines are the browsers' own text, escaped by the caller.
Result<std::shared_ptr<spdlog::logger>> log_open_client(const std::filesystem::path& log_dir,
                                                        size_t max_bytes = kHostLogMaxBytes);

// Whether SPDLOG_LEVEL's text is a filter spdlog reads as meant: levels, or
// logger=level pairs, separated by commas. spdlog itself turns an unknown
// level name into "off", which would silence the log.
bool log_filter_valid(std::string_view filter);

// Replaces control characters so that text from outside cannot forge log lines.
std::string log_escape(std::string_view text);

}  // namespace quelt
