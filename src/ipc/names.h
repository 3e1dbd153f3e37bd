// Where this configuration folder's host answers its user's programs: the
// control socket (the named pipe's place) and the desktop app's socket
// beside it. Each folder has its own, so a program started with a folder
// reaches the host that runs with that same folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quelt::ipc {

// "quelt-" and the lower-case hex SHA-256 of the folder's path exactly as
// given: no case folding, since two paths that differ in case are two
// folders here.
std::string ipc_pipe_name(const std::filesystem::path& config);
// The same for config_dir().
std::string ipc_pipe_name();
// The control socket of config_dir(), in its private folder.
std::filesystem::path ipc_socket_path();
// Where a host of config_dir() started before this user's runtime folder
// existed listens instead (see local_socket_dir_other).
std::optional<std::filesystem::path> ipc_socket_path_other();

// Why this configuration folder is already served (a live host, even one
// paused or stuck, holds its control socket's lock); none when it isn't.
std::optional<std::string> ipc_folder_served_by_another();

// ipc_pipe_name() and "-app"; its socket beside the control socket.
std::string app_pipe_name();
std::filesystem::path app_socket_path();

}  // namespace quelt::ipc
