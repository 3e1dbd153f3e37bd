#include "base/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/unique_fd.h"

namespace quelt {

namespace fs = std::filesystem;

std::string fs_error(std::string_view what, const fs::path& path, int err) {
  std::string out(what);
  out += ' ';
  out += path.string();
  out += ": ";
  out += std::strerror(err);
  return out;
}

fs::path temp_path_for(const fs::path& target) {
  fs::path tmp = target;
  tmp.replace_extension("tmp");
  return tmp;
}

fs::path temp_path_unique(const fs::path& target) {
  static std::atomic<uint64_t> counter{0};
  fs::path tmp = target;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  return tmp;
}

std::optional<pid_t> temp_path_writer(std::string_view name) {
  const size_t at = name.rfind(".tmp-");
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  const std::string_view rest = name.substr(at + 5);
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view pid = rest.substr(0, dash), serial = rest.substr(dash + 1);
  auto digits = [](std::string_view d) {
    return !d.empty() && d.size() <= 19 && d.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(pid) || !digits(serial) || pid.size() > 10) return std::nullopt;
  const uint64_t value = std::stoull(std::string(pid));
  if (value == 0 || value > static_cast<uint64_t>(INT32_MAX)) return std::nullopt;
  return static_cast<pid_t>(value);
}

namespace {

bool writer_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

size_t sweep_folder(const fs::path& dir, std::chrono::seconds max_age, int depth) {
  size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  const auto now = fs::file_time_type::clock::now();
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth > 0) removed += sweep_folder(path, max_age, depth - 1);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    auto writer = temp_path_writer(path.filename().string());
    if (!writer) continue;
    std::error_code time_ec;
    const auto written = fs::last_write_time(path, time_ec);
    const bool old = !time_ec && now - written > max_age;
    if (writer_running(*writer) && !old) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace

size_t temp_files_sweep(const fs::path& dir, std::chrono::seconds max_age) { return sweep_folder(dir, max_age, 1); }

size_t temp_files_sweep_named(const fs::path& dir, std::span<const std::string_view> names,
                              std::chrono::seconds max_age) {
  size_t removed = 0;
  const auto now = fs::file_time_type::clock::now();
  for (std::string_view name : names) {
    const fs::path path = dir / std::string(name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::error_code ec;
    const auto written = fs::last_write_time(path, ec);
    if (!ec && now - written > max_age && ::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

Result<void> create_dirs(const fs::path& dir, mode_t mode) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return make_error(fs_error("can't create folder", dir, ENOTDIR));
  }
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto r = create_dirs(parent, mode); !r) return r;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    if (errno == EEXIST) return {};
    return make_error(fs_error("can't create folder", dir, errno));
  }
  // The mode asked for, whatever the umask: others may need to enter.
  if (::chmod(dir.c_str(), mode) != 0) return make_error(fs_error("can't create folder", dir, errno));
  return {};
}

namespace {

Result<void> write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(fs_error("can't write", path, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void sync_dir(const fs::path& dir) {
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

Result<void> write_file_atomic(const fs::path& target, std::string_view bytes, const AtomicWriteOptions& options) {
  fs::path dir = target.parent_path();
  if (auto r = create_dirs(dir, options.dir_mode); !r) return r;
  fs::path tmp = options.temp_path ? *options.temp_path : temp_path_for(target);
  ::unlink(tmp.c_str());
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, options.mode));
  if (fd.get() < 0) return make_error(fs_error("can't create", tmp, errno));
  // Once the temporary file exists, every failure removes it again.
  auto written = [&]() -> Result<void> {
    if (::fchmod(fd.get(), options.mode) != 0) return make_error(fs_error("can't set the mode of", tmp, errno));
    if (auto r = write_all(fd.get(), bytes, tmp); !r) return r;
    if (options.sync && ::fsync(fd.get()) != 0) return make_error(fs_error("can't flush", tmp, errno));
    if (fd.close() != 0) return make_error(fs_error("can't close", tmp, errno));
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
      return make_error(fs_error("can't replace", target, errno));
    }
    return {};
  }();
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  if (options.sync) sync_dir(dir);
  return {};
}

Result<fs::path> keep_file_aside(const fs::path& path) {
  for (int n = 0; n < 100; ++n) {
    fs::path bad = path;
    bad += n == 0 ? std::string(".bad") : ".bad." + std::to_string(n);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, bad.c_str(), RENAME_NOREPLACE) == 0) return bad;
    if (errno == EEXIST) continue;
    if (errno == EINVAL || errno == ENOSYS) {
      // File systems without the no-replace rename: a hard link never
      // replaces either, and keeps the content once the file is replaced.
      if (::link(path.c_str(), bad.c_str()) == 0) return bad;
      if (errno == EEXIST) continue;
    }
    return make_error(fs_error("can't keep the unusable file aside as", bad, errno));
  }
  return make_error("can't keep the unusable " + path.string() + " aside: too many earlier copies");
}

namespace {

ReadOutcome read_opened(const fs::path& path, int flags, std::optional<size_t> limit) {
  ReadOutcome out;
  UniqueFd fd(::open(path.c_str(), flags));
  if (fd.get() < 0) {
    out.failure.missing = errno == ENOENT;
    out.failure.message = fs_error("can't read", path, errno);
    return out;
  }
  if (limit) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      out.failure.not_regular = true;
      out.failure.message = path.string() + " isn't a regular file";
      return out;
    }
    if (static_cast<uint64_t>(st.st_size) > *limit) {
      out.failure.too_large = true;
      out.failure.message = path.string() + " is too large";
      return out;
    }
  }
  std::string bytes;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.failure.message = fs_error("can't read", path, errno);
      return out;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    if (limit && bytes.size() > *limit) {
      out.failure.too_large = true;
      out.failure.message = path.string() + " is too large";
      return out;
    }
  }
  out.bytes = std::move(bytes);
  return out;
}

}  // namespace

ReadOutcome read_file(const fs::path& path) { return read_opened(path, O_RDONLY | O_CLOEXEC, std::nullopt); }

ReadOutcome read_regular_file(const fs::path& path, size_t limit) {
  return read_opened(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, limit);
}

}  // namespace quelt
