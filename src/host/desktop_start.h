// The host's desktop road: capture of the displays of the X display in
// $DISPLAY, each display with its capture and encode threads, and the watch
// that keeps the display list in step once a second.
#pragma once

#include <memory>

#include "base/result.h"
#include "capture/video_source.h"
#include "capture/video_state.h"
#include "desktop/x11_clipboard.h"
#include "input/injector.h"

namespace quelt {

// What the host drives the desktop through.
struct DesktopParts {
  std::shared_ptr<VideoSource> capture;
  // None when the X server can't take synthetic input. It serialises its callers itself.
  std::shared_ptr<InputInjector> injector;
  // None without XFIXES. With `share_clipboard`, its watcher publishes other
  // programs' changes on the host-wide message broadcast.
  std::shared_ptr<X11Clipboard> clipboard;
};

struct DesktopOptions {
  VideoOptions video;  // its idle flag tells whether capture idles as viewers' demand changes
  bool share_clipboard = true;
  // The capture's flags, which the host's pacing shares; none: its own.
  std::shared_ptr<VideoGlobals> globals;
};

// Fails, saying why and pointing to --test, when no X display can be captured.
Result<DesktopParts> desktop_start(FrameSender frames, DesktopOptions options);

// Lets go of every key, button and pen contact `injector` holds and unplugs
// viewers' game pads; the host calls it as it stops.
void desktop_release_input(InputInjector* injector);

}  // namespace quelt
