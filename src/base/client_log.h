// `client.log`: the web client's own log lines, sent in batches over POST
// /log or in a viewer's `log` message, kept beside host.log. Every batch is
// stamped, bounded (200 lines of 4096 characters), appended in one write,
// and the file is moved aside to `old.log` in the same folder once past
// 8 MiB. Lines the client marked as errors are repeated in host.log under
// the logger "client", escaped and at most a few a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

inline constexpr size_t kClientLogMaxLines = 200;
inline constexpr size_t kClientLogLineChars = 4096;
// A larger file is moved aside before the next batch.
inline constexpr uint64_t kClientLogRotateBytes = 8u << 20;
// What marks an error line.
inline constexpr std::string_view kClientLogErrorMark = R"("level":"error")";

// Seconds since 1970 with three decimals ("1700000000.042"); "0.000" before 1970.
std::string unix_time_text();
std::string unix_time_text(std::chrono::system_clock::time_point now);

// The lines of a batch: split at "\n" (a "\r" before it is not part of the
// line; no line after a final "\n"), the first 200, each cut to 4096
// characters.
std::vector<std::string_view> client_log_batch_lines(std::string_view batch);

// The text one batch adds to the file: each line stamped, escaped, ended
// with a line feed.
std::string client_log_text(std::string_view batch, std::string_view stamp);

// Appends one batch to `file` (moved aside first when too large) and
// repeats its error lines in host.log. A failure to write is logged, never
// returned: the batch is lost.
void client_log_append(const std::filesystem::path& file, std::string_view batch);

// A viewer's `log` message: its first 200 lines, joined by "\n", appended
// to the host's client log file.
void client_log_lines(const std::filesystem::path& file, const std::vector<std::string>& lines);

}  // namespace quelt
