// Cross-process exclusive lock on a lock file that is created empty when
// missing and never written or deleted; only the lock on it matters. Used
// around read-modify-write cycles of shared state files.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.h"
#include "base/unique_fd.h"

namespace quelt {

class LockFile {
 public:
  // Waits until the lock is granted. Creates the lock file's folder (0700)
  // and the file (0600) when missing. A thread that already holds the lock
  // on the same path gets a guard that does nothing, so a locked section may
  // call code that locks again.
  static Result<LockFile> acquire(const std::filesystem::path& path);

  // Like acquire, but gives nothing at once when another holder has it.
  static Result<std::optional<LockFile>> try_acquire(const std::filesystem::path& path);

  // An existing lock file that another holder has now (a live process: a
  // dead one's lock is free). Makes no file where there is none.
  static bool held_elsewhere(const std::filesystem::path& path);

  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

  const std::filesystem::path& path() const { return path_; }

 private:
  LockFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  static Result<std::optional<LockFile>> lock(const std::filesystem::path& path, bool wait);
  void release();

  std::filesystem::path path_;
  UniqueFd fd_;  // none for a nested guard that owns nothing
};

// The lock file of a state file: its extension replaced by `lock`
// (`settings.json` gives `settings.lock`, `token` gives `token.lock`).
std::filesystem::path lock_path_for(const std::filesystem::path& target);

}  // namespace quelt
