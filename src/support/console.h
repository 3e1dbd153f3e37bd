// The quick-support session on the console: the code and the link, a
// question for each helper who knocks, their comings and goings, "new" for
// a new code, and Ctrl+C (or the terminal going away) to end it.
#pragma once

#include "base/result.h"
#include "support/session.h"

namespace quelt::support {

// Blocks SIGINT, SIGHUP and SIGTERM for this thread and those it starts
// later, so the console reads them itself; call before any other thread.
void support_block_stop_signals();

// Prints the code, where to enter it, the link and the waiting line.
void support_print_instructions(const SupportSession& session);

// Runs to the end of the session; `json` prints one line and only waits.
Result<void> support_cli_session(SupportSession session, bool json);

}  // namespace quelt::support
