// The session as the support window reaches it: behind one mutex that the
// window's calls and the stop watch share, each call holding it for its
// whole length, handed to the window's library as plain functions.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>

#include "base/result.h"
#include "ipc/support_entry.h"
#include "support/session.h"

namespace quelt::support {

struct SharedSupportSession {
  std::mutex mutex;
  SupportSession session;
};

// The window's functions over `shared`, which outlives every call.
QueltSupportOps support_window_ops(SharedSupportSession& shared);

// The session's way (the running host, or a child host of its own on a
// fresh temporary folder that is removed again when the start fails).
Result<SupportSession> support_session_start(bool test);

// The "end" of a helper's row: in the running host the passes issued from
// the helper links go, so its own checks cut the helpers off; with a host
// of its own, one `disconnect` of every viewer.
void support_end_helpers(SupportSession& session);

// Waits on a thread of its own for SIGINT, SIGHUP or SIGTERM (blocked
// beforehand, support_block_stop_signals) or the child host's exit, then
// ends the session under its lock and exits the process with 0.
void support_stop_watch(SharedSupportSession& shared);

}  // namespace quelt::support
