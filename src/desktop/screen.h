// Screen capture sessions on an X display: shared-memory image copies of one
// RandR monitor, changed areas from the DAMAGE extension and the pointer from
// XFixes. No X types here; the implementation is screen_x11.cc.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "capture/screen_session.h"

namespace quelt {

// `display` as in $DISPLAY (none: $DISPLAY itself); `output` names a RandR monitor.
Result<std::unique_ptr<ScreenSession>> x11_screen_open(const std::optional<std::string>& display,
                                                       const std::string& output);
ScreenSessionOpener x11_screen_opener(std::optional<std::string> display);

// Whether the display can be opened and captured; the error says why not.
Result<void> x11_display_check(const std::optional<std::string>& display);

}  // namespace quelt
