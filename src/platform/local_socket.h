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

// The longest socket name a folder of sockets holds ("quelt-", 64 hex
// digits and "-app").
inline constexpr size_t kLocalSocketNameMax = 74;

// The folder of this user's sockets: `quelt` in XDG_RUNTIME_DIR when that is
// an absolute path, else `run` in `config`; `/tmp/quelt-<uid>` when the
// longest name wouldn't fit a socket address there.
std::filesystem::path local_socket_dir(const std::filesystem::path& config);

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
