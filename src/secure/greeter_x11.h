// The helper's input on the greeter's X display: the display and cookie
// come from the helper's environment (DISPLAY, XAUTHORITY), which the
// service sets for the greeter it found.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "capture/video_types.h"
#include "secure/helper.h"

namespace quelt {

// The injector on `display`; absolute moves are pixels of its whole screen.
Result<std::unique_ptr<SecureInjectTarget>> secure_greeter_inject(const std::string& display);

// The capture of `display`'s main monitor at 60 fps and 20 Mbit/s through
// the desktop's capture and encode threads; the thread "quelt-secure-tx"
// hands each encoded frame to `outlet`. Its threads end with it: closing it
// stops them and waits (5 s at most) until they have.
Result<std::unique_ptr<SecureCapture>> secure_greeter_capture(const std::string& display,
                                                              std::shared_ptr<SecureFrameOutlet> outlet);

// The upkeep's choice: reopen when nothing is captured, or when the main
// display moved off the one captured first; a list that can't be read or
// names no main display reopens only a stopped capture.
bool secure_capture_needs_reopen(const std::vector<DisplayDesc>& running,
                                 const Result<std::vector<DisplayDesc>>& listed);

}  // namespace quelt
