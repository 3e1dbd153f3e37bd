// The connection log `connections.jsonl`: one compact JSON line per ended
// session, refused attempt or sign-in. The host appends; every other process
// reads the last lines back. Past 4000 lines it is cut to its last 2000.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "state/connection_entry.h"

namespace quelt {

// `connections.jsonl` in the configuration folder.
std::filesystem::path connlog_path();

// Appends the entry, then trims the file when it holds more than 4000 lines.
// Never fails towards the caller: an append failure is a warning in the log.
// Appends and trims of this process are serialised, so an entry appended
// while another append trims is never lost.
void connlog_append(const ConnectionEntry& entry);

// The last `count` readable entries, oldest first; unreadable lines skipped.
std::vector<ConnectionEntry> connlog_read(size_t count);

// "date  duration  device  how  who" for people.
std::string connlog_format_entry(const ConnectionEntry& entry);

}  // namespace quelt
