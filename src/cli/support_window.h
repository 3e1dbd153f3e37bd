// `support` with its window: the session starts here, before any window,
// and stays in this program; the window in the desktop app's library
// reaches it through plain functions. The console way loads no toolkit.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace quelt::cli {

// A display to show it on, and neither --no-window, --json nor a login
// over SSH (SSH_CONNECTION).
bool support_window_wanted(bool no_window, bool json);

// Runs the session with its window until one of the ways out ends it. A
// library that can't be loaded fails "open the support window: ..." before
// the session starts; a window that can't open, once it has ended.
Result<void> support_window_run(const std::vector<std::string>& argv, bool test);

}  // namespace quelt::cli
