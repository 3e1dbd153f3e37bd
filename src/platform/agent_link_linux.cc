#include "platform/agent_link.h"

#include <unistd.h>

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

}  // namespace

fs::path agent_lock_path(const fs::path& config) { return local_socket_dir() / (agent_name(config) + ".lock"); }

fs::path agent_socket_path(const fs::path& config) { return local_socket_dir() / (agent_name(config) + ".sock"); }

bool agent_running(const fs::path& config) {
  const fs::path lock = agent_lock_path(config);
  std::error_code ec;
  if (!fs::exists(lock, ec)) return false;
  auto held = LockFile::try_acquire(lock);
  return held && !held->has_value();
}

bool agent_signal(const fs::path& config, char request) {
  auto conn = local_connect(agent_socket_path(config), std::chrono::seconds(2));
  if (!conn.fd) return false;
  return ::write(conn.fd->get(), &request, 1) == 1;
}

}  // namespace quelt
