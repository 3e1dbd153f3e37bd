#include "base/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/unique_fd.h"

namespace quelt {

namespace fs = std::filesystem;

namespace {

// Paths this thread holds, so nested acquisitions do not wait on themselves
// (flock locks belong to the open file, not to the process). Keys carry the
// process id: a forked child inherits the list but not the right to skip.
thread_local std::vector<std::string> held_by_thread;

std::string key_for(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return std::to_string(::getpid()) + ":" + (ec ? path : abs).lexically_normal().string();
}

}  // namespace

fs::path lock_path_for(const fs::path& target) {
  fs::path p = target;
  p.replace_extension("lock");
  return p;
}

Result<std::optional<LockFile>> LockFile::lock(const fs::path& path, bool wait) {
  std::string key = key_for(path);
  if (std::find(held_by_thread.begin(), held_by_thread.end(), key) != held_by_thread.end()) {
    return std::optional<LockFile>(LockFile(path, -1));
  }
  if (auto r = create_dirs(path.parent_path()); !r) return r.error();
  for (;;) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return make_error(fs_error("can't open the lock file", path, errno));
    for (;;) {
      if (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) break;
      int err = errno;
      if (err == EINTR) continue;
      fd.reset();
      if (!wait && err == EWOULDBLOCK) return std::optional<LockFile>();
      return make_error(fs_error("can't lock", path, err));
    }
    // A holder may remove its lock file before letting go (a listener at a
    // clean stop): the lock on a file no longer at the path is nobody's.
    struct stat held {
    }, named{};
    const bool gone =
        ::stat(path.c_str(), &named) != 0
            ? errno == ENOENT
            : ::fstat(fd.get(), &held) == 0 && (held.st_dev != named.st_dev || held.st_ino != named.st_ino);
    if (!gone) {
      held_by_thread.push_back(key);
      return std::optional<LockFile>(LockFile(path, fd.release()));
    }
  }
}

Result<LockFile> LockFile::acquire(const fs::path& path) {
  auto r = lock(path, true);
  if (!r) return r.error();
  return std::move(**r);
}

Result<std::optional<LockFile>> LockFile::try_acquire(const fs::path& path) { return lock(path, false); }

bool LockFile::held_elsewhere(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return false;
  auto free = try_acquire(path);
  return free && !free->has_value();
}

LockFile::LockFile(LockFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::move(other.fd_)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
  }
  return *this;
}

LockFile::~LockFile() { release(); }

void LockFile::release() {
  if (!fd_.valid()) return;
  auto it = std::find(held_by_thread.begin(), held_by_thread.end(), key_for(path_));
  if (it != held_by_thread.end()) held_by_thread.erase(it);
  fd_.reset();  // closing the only descriptor releases the lock
}

}  // namespace quelt
