// Local sockets between one user's own programs, where the host's named
// pipes would be: filesystem sockets (never abstract ones) in a folder only
// that user can enter, each end checking the other's uid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/lock_file.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace quelt {

// The longest socket name a folder of sockets holds ("agent-", 64 hex
// digits and ".sock").
inline constexpr size_t kLocalSocketNameMax = 75;

// The folder of this user's sockets, the same whoever asks (a desktop's
// service, cron, su, SSH without a login manager): `quelt` in the runtime
// folder the login manager made for this user, `<run_user>/<uid>`, when it
// exists and is this user's own; else `/tmp/quelt-<uid>`.
std::filesystem::path local_socket_dir();
// The other place a socket of this user may be: `/tmp/quelt-<uid>` while
// local_socket_dir() is the runtime folder (a host started before that
// folder existed listens there); none when they are one.
std::optional<std::filesystem::path> local_socket_dir_other();
// Both with `run_user` in place of /run/user.
std::filesystem::path local_socket_dir_under(const std::filesystem::path& run_user);
std::optional<std::filesystem::path> local_socket_dir_other_under(const std::filesystem::path& run_user);

// Makes `dir` (0700, parents included) when missing. An existing folder is
// used only when it is a folder itself (not a link), this user's own, and
// without any group or other permission bits; otherwise the error says why.
Result<void> private_dir_ready(const std::filesystem::path& dir);

// The uid at the other end of a connected local socket (for a client: the
// one that made the listening socket).
std::optional<uid_t> local_peer_uid(int fd);

// A listening socket held alone: while `lock` lives no other process of
// this user can listen on the same path.
struct LocalListener {
  UniqueFd fd;
  LockFile lock;
  std::filesystem::path path;
};

// Removes what hosts that ended without a clean stop (killed, crashed) left
// in `dir`: each socket whose `<socket>.lock` nobody holds, with that lock,
// and each lock nobody holds that has no socket beside it. A held lock is a
// running program's, and its files stay. How many went.
size_t local_socket_dir_sweep(const std::filesystem::path& dir);

// Removes a listener's socket file and its lock file, by a process that
// still holds that lock (at a clean stop): a waiter on the old lock file
// finds it gone and takes a new one.
void local_listener_files_remove(const std::filesystem::path& path);

// Listens on `path` in its private folder. The exclusive lock on
// `<path>.lock` comes first: held by another process, the call fails and
// that process's socket is left alone; free, a socket file left by a host
// that died is replaced. The socket is 0600. Errors read
// "create <path>: <why>"; a path too long for a socket address is one of them.
Result<LocalListener> local_listen(const std::filesystem::path& path);

struct LocalConnect {
  std::optional<UniqueFd> fd;
  // Nobody listens: no socket file, or nothing behind it.
  bool absent = false;
  std::string error;
};

// Connects to `path` (waiting at most `limit` for a full queue to take it)
// and checks that this user made the listening socket.
LocalConnect local_connect(const std::filesystem::path& path,
                           std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace quelt
