#include "platform/agent_link.h"

#include <unistd.h>

#include <vector>

#include "base/lock_file.h"
#include "base/sha256.h"
#include "base/text.h"
#include "platform/local_socket.h"

namespace quelt {

namespace fs = std::filesystem;

namespace {

// One supervisor per configuration folder: named by the folder's digest, as
// its host's socket is.
std::string agent_name(const fs::path& config) {
  const auto digest = sha256(config.native());
  return "agent-" + text::hex_encode(digest.data(), digest.size());
}

// Where a supervisor of this user may be: the socket folder, and the one it
// used when it started before the login manager made the runtime folder.
std::vector<fs::path> agent_dirs(const fs::path& run_user) {
  std::vector<fs::path> dirs = {local_socket_dir_under(run_user)};
  if (auto other = local_socket_dir_other_under(run_user)) dirs.push_back(*other);
  return dirs;
}

}  // namespace

fs::path agent_lock_path(const fs::path& config) { return local_socket_dir() / (agent_name(config) + ".lock"); }

fs::path agent_socket_path(const fs::path& config) { return local_socket_dir() / (agent_name(config) + ".sock"); }

bool agent_running_under(const fs::path& config, const fs::path& run_user) {
  for (const fs::path& dir : agent_dirs(run_user)) {
    if (LockFile::held_elsewhere(dir / (agent_name(config) + ".lock"))) return true;
  }
  return false;
}

bool agent_signal_under(const fs::path& config, char request, const fs::path& run_user) {
  for (const fs::path& dir : agent_dirs(run_user)) {
    auto conn = local_connect(dir / (agent_name(config) + ".sock"), std::chrono::seconds(2));
    if (conn.fd) return ::write(conn.fd->get(), &request, 1) == 1;
  }
  return false;
}

bool agent_running(const fs::path& config) { return agent_running_under(config, "/run/user"); }

bool agent_signal(const fs::path& config, char request) { return agent_signal_under(config, request, "/run/user"); }

}  // namespace quelt
