// How the background supervisor (`queltw`) and the host's own programs find
// each other: in this user's private socket folder, `agent.lock` is held by a
// running supervisor for its whole life, and `agent.sock` takes one request
// byte per connection (`R` restart the host, `S` stop it and the supervisor).
// A byte nobody has read yet waits in the socket until the supervisor looks.
#pragma once

#include <filesystem>

namespace quelt {

inline constexpr char kAgentRestart = 'R';
inline constexpr char kAgentStop = 'S';

// `agent.lock` and `agent.sock` in the socket folder of `config`.
std::filesystem::path agent_lock_path(const std::filesystem::path& config);
std::filesystem::path agent_socket_path(const std::filesystem::path& config);

// A supervisor holds the lock of `config`'s folder now: in the socket
// folder, or in the other one a supervisor started before this user's
// runtime folder existed uses (local_socket_dir_other).
bool agent_running(const std::filesystem::path& config);

// Hands `request` to the supervisor of `config`'s folder, wherever of the two
// it listens; false when none listens or the byte can't be written.
bool agent_signal(const std::filesystem::path& config, char request);

// Both with `run_user` in place of /run/user.
bool agent_running_under(const std::filesystem::path& config, const std::filesystem::path& run_user);
bool agent_signal_under(const std::filesystem::path& config, char request, const std::filesystem::path& run_user);

}  // namespace quelt
