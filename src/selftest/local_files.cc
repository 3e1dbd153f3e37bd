#include "selftest/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "selftest/check_details.h"

namespace quelt::selftest {

namespace fs = std::filesystem;

namespace {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The token into a file just made; the file goes again when that fails.
std::optional<fs::path> fill(int fd, fs::path path, std::string_view token) {
  const bool written = write_all(fd, token);
  ::close(fd);
  if (written) return path;
  ::unlink(path.c_str());
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> token_file_create(const fs::path& dir, std::string_view token) {
  const fs::path path = dir / ("quelt-selftest-token-" + std::to_string(::getpid()));
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid()) ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) return fill(fd, path, token);
  if (errno != EEXIST) return std::nullopt;
  std::string fresh = path.string() + "-XXXXXX";
  fd = ::mkostemp(fresh.data(), O_CLOEXEC);  // 0600, made new
  if (fd < 0) return std::nullopt;
  return fill(fd, fs::path(fresh), token);
}

bool recording_remove(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!recording_file_name(path.filename().string())) return false;
  return ::unlink(path.c_str()) == 0;
}

}  // namespace quelt::selftest
