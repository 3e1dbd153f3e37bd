// The process's blocking pool as the sessions name it (base/blocking_pool.h).
// Include only from .cc files: it brings Asio.
#pragma once

#include "base/blocking_pool.h"

namespace quelt::session {

using ::quelt::blocking_executor;
using ::quelt::blocking_lane;
using ::quelt::kBlockingThreads;
using ::quelt::run_blocking;
using ::quelt::run_blocking_on;
using ::quelt::run_blocking_value;

}  // namespace quelt::session
