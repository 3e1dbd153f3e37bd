// The X desktop as the capture pipeline sees it: RandR monitors as the
// displays, window rectangles for crops and the list of open windows from
// the window manager's EWMH properties. No X types here.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "capture/video_state.h"

namespace quelt {

// `display` as in $DISPLAY (none: $DISPLAY itself). A broken connection is
// opened again on the next call.
std::shared_ptr<CapturePlatform> x11_capture_platform(std::optional<std::string> display);

}  // namespace quelt
