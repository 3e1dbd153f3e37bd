// The app on Qt: the application object, the theme that follows the
// desktop, the text size, the windows, and the show requests of later starts.
#pragma once

#include <filesystem>

#include "ipc/app_entry.h"

namespace quelt::app::qt {

// Runs the app until Quit or until its last window closes; the exit status.
int run_app_window(const QueltAppStart& start);

}  // namespace quelt::app::qt
