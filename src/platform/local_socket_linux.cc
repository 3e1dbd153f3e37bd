#include "platform/local_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "base/atomic_file.h"

namespace quelt {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// The address of `path`, refused rather than cut short when it doesn't fit.
Result<sockaddr_un> address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty()) return make_error("no socket path");
  if (text.size() >= sizeof addr.sun_path) {
    return make_error("the path is " + std::to_string(text.size()) + " bytes, longer than a socket address takes (" +
                      std::to_string(sizeof addr.sun_path - 1) + ")");
  }
  std::memcpy(addr.sun_path, text.data(), text.size());
  return addr;
}

}  // namespace

namespace {

fs::path tmp_socket_dir() { return fs::path("/tmp") / ("quelt-" + std::to_string(::geteuid())); }

// The login manager's folder for this user, when it is there and its own.
std::optional<fs::path> runtime_dir(const fs::path& run_user) {
  const fs::path dir = run_user / std::to_string(::geteuid());
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  fs::path sockets = dir / "quelt";
  // The longest name must fit a socket address (a run_user as given in a test).
  if (sockets.native().size() + 1 + kLocalSocketNameMax >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
  return sockets;
}

}  // namespace

fs::path local_socket_dir_under(const fs::path& run_user) { return runtime_dir(run_user).value_or(tmp_socket_dir()); }

std::optional<fs::path> local_socket_dir_other_under(const fs::path& run_user) {
  if (!runtime_dir(run_user)) return std::nullopt;
  return tmp_socket_dir();
}

fs::path local_socket_dir() { return local_socket_dir_under("/run/user"); }

std::optional<fs::path> local_socket_dir_other() { return local_socket_dir_other_under("/run/user"); }

size_t local_socket_dir_sweep(const fs::path& dir) {
  size_t swept = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path socket = it->path();
    struct stat st {};
    if (::lstat(socket.c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    // A lock alone (a supervisor's, whose program held no socket by it).
    if (S_ISREG(st.st_mode) && socket.extension() == ".lock") {
      fs::path beside = socket;
      beside.replace_extension();
      std::error_code none;
      if (fs::exists(beside, none)) continue;  // the socket's turn decides
      auto lock = LockFile::try_acquire(socket);
      if (lock && lock->has_value()) swept += ::unlink(socket.c_str()) == 0;
      continue;
    }
    if (!S_ISSOCK(st.st_mode)) continue;
    fs::path lock_path = socket;
    lock_path += ".lock";
    std::error_code missing;
    if (!fs::exists(lock_path, missing)) continue;  // not one of ours
    // Held while we remove them: no program can take them meanwhile.
    auto lock = LockFile::try_acquire(lock_path);
    if (!lock || !lock->has_value()) continue;
    local_listener_files_remove(socket);
    ++swept;
  }
  return swept;
}

void local_listener_files_remove(const fs::path& path) {
  fs::path lock_path = path;
  lock_path += ".lock";
  ::unlink(path.c_str());
  ::unlink(lock_path.c_str());
}

Result<void> private_dir_ready(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return make_error(fs_error("can't look at folder", dir, errno));
    if (auto made = create_dirs(dir, 0700); !made) return made;
    // Made by someone else meanwhile is checked like any existing folder.
    if (::lstat(dir.c_str(), &st) != 0) return make_error(fs_error("can't look at folder", dir, errno));
  }
  if (S_ISLNK(st.st_mode)) return make_error(dir.string() + " is a link, not a folder of this user's own");
  if (!S_ISDIR(st.st_mode)) return make_error(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) {
    return make_error(dir.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  }
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return make_error(dir.string() + " is open to other users (mode " + mode + "; it must be 0700)");
  }
  return {};
}

std::optional<uid_t> local_peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  return cred.uid;
}

Result<LocalListener> local_listen(const fs::path& path) {
  auto fail = [&](const std::string& why) { return make_error("create " + path.string() + ": " + why); };
  auto addr = address_of(path);
  if (!addr) return fail(addr.message());
  if (auto ready = private_dir_ready(path.parent_path()); !ready) return fail(ready.message());

  fs::path lock_path = path;
  lock_path += ".lock";
  auto lock = LockFile::try_acquire(lock_path);
  if (!lock) return fail(lock.message());
  if (!*lock) return fail("another Quelt host serves this configuration folder");

  // The lock is ours, so a socket file here was left by a host that ended
  // without removing it.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail("something that isn't a socket is in the way");
    if (::unlink(path.c_str()) != 0) return fail("can't remove the old socket: " + errno_text(errno));
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(errno_text(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return fail(errno_text(errno));
  // The folder already keeps others out; the mode says the same of the socket.
  if (::chmod(path.c_str(), 0600) != 0) return fail(errno_text(errno));
  if (::listen(fd.get(), SOMAXCONN) != 0) return fail(errno_text(errno));
  return LocalListener{std::move(fd), std::move(**lock), path};
}

LocalConnect local_connect(const fs::path& path, std::chrono::milliseconds limit) {
  LocalConnect out;
  auto addr = address_of(path);
  if (!addr) {
    out.error = "can't reach Quelt at " + path.string() + ": " + addr.message();
    return out;
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) {
    out.error = "socket: " + errno_text(errno);
    return out;
  }
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) break;
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN && std::chrono::steady_clock::now() < end) {
      // The host's queue of new connections is full: it takes them soon.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    out.absent = err == ENOENT || err == ECONNREFUSED || err == ENOTDIR;
    out.error = "can't reach Quelt at " + path.string() + ": " + errno_text(err);
    return out;
  }
  auto uid = local_peer_uid(fd.get());
  if (!uid || *uid != ::geteuid()) {
    out.error = "the socket " + path.string() + " isn't this user's Quelt";
    return out;
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    out.error = "fcntl: " + errno_text(errno);
    return out;
  }
  out.fd = std::move(fd);
  return out;
}

}  // namespace quelt
