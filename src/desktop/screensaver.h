// Keeps the X display from blanking while the host runs: MIT-SCREEN-SAVER's
// Suspend on a connection of the host's own, which lasts as long as that
// connection (the process's life).
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace quelt {

// Suspends the screen saver of `display` (none: $DISPLAY) for the rest of
// this process. An error when there is no display or no extension.
Result<void> x11_screensaver_suspend(const std::optional<std::string>& display);

}  // namespace quelt
