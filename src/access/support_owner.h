// Whether the quick-support process that made an owned guest link still
// runs. A stand-in until quick support itself exists: such a process holds
// an exclusive LockFile on `support-<pid>.lock` in the configuration folder
// for as long as it runs.
#pragma once

#include <cstdint>
#include <filesystem>

#include "paths/paths.h"  // support_lock_path

namespace quelt {

// True while a process with this id exists, has not ended, and its lock file
// is held by someone or cannot be opened. Otherwise deletes the lock file
// (ignoring failures) and answers false. Never fails.
bool support_owner_alive(uint32_t pid);

}  // namespace quelt
