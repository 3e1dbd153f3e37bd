// The host's desktop road: capture of the displays of the X display in
// $DISPLAY, each display with its capture and encode threads, and the watch
// that keeps the display list in step once a second.
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"
#include "capture/video_source.h"
#include "desktop/x11_clipboard.h"
#include "input/injector.h"

namespace quelt {

// Fails, saying why and pointing to --test, when no X display can be captured.
// `share_clipboard`: other programs' clipboard changes go to every viewer.
Result<std::shared_ptr<VideoSource>> desktop_start(FrameSender frames, double scale, uint32_t fps, uint32_t bitrate,
                                                   bool share_clipboard);

// The desktop's one input injector, made by desktop_start; none before, or
// when the X server can't take synthetic input. It serialises its callers itself.
std::shared_ptr<InputInjector> desktop_injector();
// Lets go of every key, button and pen contact the injector holds and unplugs
// viewers' game pads; the host calls it as it stops.
void desktop_release_input();
// The desktop's clipboard, made by desktop_start; none before, or without
// XFIXES. Its watcher publishes other programs' changes on the host-wide
// message broadcast (not in the sign-in host).
std::shared_ptr<X11Clipboard> desktop_clipboard();

}  // namespace quelt
