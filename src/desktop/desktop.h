// The X desktop as the capture pipeline sees it: RandR monitors as the
// displays, window rectangles for crops and the list of open windows from
// the window manager's EWMH properties. No X types here.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "capture/video_state.h"

namespace quelt {

// `display` as in $DISPLAY (none: $DISPLAY itself). A broken connection is
// opened again on the next call.
std::shared_ptr<CapturePlatform> x11_capture_platform(std::optional<std::string> display);

// What a VideoState runs to capture one of `platform`'s displays from the X
// server of `display`: a capture thread over MIT-SHM, window crops from
// `platform`, steered by the state's `globals`; the threads end once `stop`
// is set (none: with the host's threads).
decltype(DisplayThreadStarter::capture) x11_capture_starter(std::optional<std::string> display,
                                                            std::shared_ptr<CapturePlatform> platform,
                                                            std::shared_ptr<VideoGlobals> globals,
                                                            std::shared_ptr<std::atomic<bool>> stop = nullptr);

}  // namespace quelt
