// The one way state files are written: a temporary file beside the target,
// written in full, flushed to disk and renamed over the target, so readers
// see either the old or the new content and a crash never leaves half a file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt {

struct AtomicWriteOptions {
  // Mode of the written file (umask does not apply).
  mode_t mode = 0600;
  // Mode of folders created on the way; existing folders are left as they are.
  mode_t dir_mode = 0700;
  // Temporary file; default `temp_path_for(target)`. Writers that may race
  // must hold a lock or pass a name of their own (the file is created new).
  std::optional<std::filesystem::path> temp_path;
  // fsync the file before the rename and the folder after it.
  bool sync = true;
};

// The target with its extension replaced by `tmp` (`settings.json` gives
// `settings.tmp`), or with `.tmp` appended when it has none (`token.tmp`).
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// "<name>.tmp-<pid>-<n>" beside the target, n counting per process: a
// temporary file of its own for writers that may race (the last rename wins).
// The one naming rule of every store's own temporary files, so that what a
// killed writer leaves can be told and swept (temp_files_sweep).
std::filesystem::path temp_path_unique(const std::filesystem::path& target);

// The writer's process id in a file name of that form
// (`acl.json.tmp-412-3` gives 412); nothing for any other name.
std::optional<pid_t> temp_path_writer(std::string_view file_name);

// Removes from `dir` and the folders directly in it the temporary files of
// that form whose writer has ended, or that are older than `max_age` (no
// write takes that long, and a reused process id must not keep one
// forever). Returns how many went; what can't be removed stays, unsaid.
size_t temp_files_sweep(const std::filesystem::path& dir, std::chrono::seconds max_age = std::chrono::seconds(60));
// The same for temporary files of fixed names in `dir` (`settings.tmp`):
// their writer isn't named, so only age tells; those older than `max_age` go.
size_t temp_files_sweep_named(const std::filesystem::path& dir, std::span<const std::string_view> names,
                              std::chrono::seconds max_age = std::chrono::seconds(60));

// Creates `dir` and its missing parents with `mode` (umask does not apply);
// existing folders are left as they are. Errors name the folder.
Result<void> create_dirs(const std::filesystem::path& dir, mode_t mode = 0700);

// Writes `bytes` to `target` through the temporary file: removes a leftover
// temporary file, creates it exclusively, writes, flushes, renames. On every
// failure the target keeps its previous content.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               const AtomicWriteOptions& options = {});

// write_file_atomic for a state or secret file of its owner alone (0600).
inline Result<void> write_file_replace(const std::filesystem::path& target, std::string_view bytes) {
  return write_file_atomic(target, bytes);
}

// Reads a whole file. `missing` is set (and the result is an error) when it
// does not exist, so callers can tell absence from a real read failure.
struct ReadFailure {
  bool missing = false;
  // read_regular_file's refusals.
  bool not_regular = false;
  bool too_large = false;
  std::string message;
};
struct ReadOutcome {
  std::optional<std::string> bytes;
  ReadFailure failure;
};
ReadOutcome read_file(const std::filesystem::path& path);
// A file named from outside: a regular file only, opened without waiting (a
// FIFO or a device at the path is refused, never read), of at most `limit`
// bytes (larger, or grown past it while read, is refused).
ReadOutcome read_regular_file(const std::filesystem::path& path, size_t limit);

// Moves a state file that could not be used to the first free
// `<name>.bad`, `<name>.bad.1`, ... beside it, so that the rewrite that
// follows loses nothing; an earlier copy is never replaced.
Result<std::filesystem::path> keep_file_aside(const std::filesystem::path& path);

// "<what> <path>: <strerror(err)>", the form of file-system errors here.
std::string fs_error(std::string_view what, const std::filesystem::path& path, int err);

}  // namespace quelt
