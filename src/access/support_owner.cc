#include "access/support_owner.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "base/lock_file.h"
#include "paths/paths.h"

namespace quelt {

namespace fs = std::filesystem;

namespace {

// A process that exists and has not ended: a zombie has ended even though
// its id is still taken.
bool process_running(uint32_t pid) {
  if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;  // no /proc: existence is all we know
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace

bool support_owner_alive(uint32_t pid) {
  // This process holds its own lock, and a nested LockFile in the same
  // thread would not see that.
  if (pid == static_cast<uint32_t>(::getpid())) return true;
  fs::path lock_path = support_lock_path(pid);
  if (process_running(pid)) {
    auto probe = LockFile::try_acquire(lock_path);
    if (!probe || !*probe) return true;  // cannot be opened, or held
  }
  ::unlink(lock_path.c_str());
  return false;
}

}  // namespace quelt
