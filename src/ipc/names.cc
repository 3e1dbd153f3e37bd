#include "ipc/names.h"

#include "base/lock_file.h"
#include "base/sha256.h"
#include "base/text.h"
#include "paths/paths.h"
#include "platform/local_socket.h"

namespace quelt::ipc {

std::string ipc_pipe_name(const std::filesystem::path& config) {
  const auto digest = sha256(config.native());
  return "quelt-" + text::hex_encode(digest.data(), digest.size());
}

std::string ipc_pipe_name() { return ipc_pipe_name(config_dir()); }

std::filesystem::path ipc_socket_path() { return local_socket_dir() / ipc_pipe_name(); }

std::optional<std::filesystem::path> ipc_socket_path_other() {
  auto other = local_socket_dir_other();
  if (!other) return std::nullopt;
  return *other / ipc_pipe_name();
}

std::optional<std::string> ipc_folder_served_by_another() {
  // A host of this folder started before the runtime folder existed serves
  // from /tmp: its lock is held there.
  for (const auto& socket : {std::optional<std::filesystem::path>(ipc_socket_path()), ipc_socket_path_other()}) {
    if (!socket) continue;
    auto lock_path = *socket;
    lock_path += ".lock";
    if (LockFile::held_elsewhere(lock_path)) {
      return "another Quelt host serves this configuration folder (its control socket is " + socket->string() + ")";
    }
  }
  return std::nullopt;
}

std::string app_pipe_name() { return ipc_pipe_name() + "-app"; }

std::filesystem::path app_socket_path() {
  auto path = ipc_socket_path();
  path += "-app";
  return path;
}

}  // namespace quelt::ipc
