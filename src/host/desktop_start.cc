#include "host/desktop_start.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <thread>

#include "base/thread_name.h"
#include "base/thread_owner.h"
#include "codec/encode_thread.h"
#include "desktop/clipboard_watch.h"
#include "desktop/desktop.h"
#include "desktop/screen.h"
#include "desktop/screensaver.h"
#include "desktop/x11_input.h"
#include "input/gamepad.h"
#include "input/pen.h"
#include "input/x11_injector.h"
#include "secure/host_watch.h"
#include "secure/route_injector.h"
#include "state/host_messages.h"

namespace quelt {

namespace {

std::shared_ptr<InputInjector> injector_start(const std::shared_ptr<VideoState>& state) {
  auto sink = x11_input_open(std::nullopt);
  if (!sink.ok()) {
    spdlog::warn("input: viewers can't control this desktop ({})", sink.message());
    return nullptr;
  }
  // Pointer positions map onto the displays of the capture's display list.
  DisplayRectLookup rects = [weak = std::weak_ptr(state)](uint32_t display) -> std::optional<ScreenRect> {
    auto state = weak.lock();
    auto r = state ? state->display_rect(display) : std::nullopt;
    if (!r) return std::nullopt;
    return ScreenRect{r->x, r->y, r->width, r->height};
  };
  auto local = std::make_shared<X11Injector>(std::move(*sink), 0, rects, uinput_pen_factory());
  // While the greeter has the screen, input goes to its root helper instead.
  return std::make_shared<SecureRoutingInjector>(
      std::move(local), [] { return secure_link(); }, rects);
}

std::shared_ptr<X11Clipboard> clipboard_start(bool share) {
  auto clipboard = X11Clipboard::open(std::nullopt);
  if (!clipboard.ok()) {
    spdlog::warn("clipboard: the desktop's clipboard can't be shared ({})", clipboard.message());
    return nullptr;
  }
  // Changes made by other programs go to every viewer.
  if (share) clipboard_watch_start(**clipboard, host_messages_sender());
  return std::move(*clipboard);
}

void display_watch_start(std::shared_ptr<VideoState> state) {
  // Watches the displays until the host stops: one call at a time, a second apart, so calls never overlap.
  host_threads().start("quelt-display-watch", [state = std::move(state)](const ThreadStop& stop) {
    do {
      state->displays_changed();
    } while (stop.wait_for(std::chrono::seconds(1)));
  });
}

}  // namespace

Result<DesktopParts> desktop_start(FrameSender frames, DesktopOptions desktop) {
  const char* display = std::getenv("DISPLAY");
  if (auto ok = x11_display_check(std::nullopt); !ok.ok()) {
    return make_error("there is no desktop to capture (" + ok.message() +
                      "); start the host in a graphical session with DISPLAY set, or run it with --test for the test "
                      "pattern");
  }
  // A viewer's screen must not go dark under them, nor the local one lock.
  if (auto awake = x11_screensaver_suspend(std::nullopt); !awake) {
    spdlog::warn("couldn't keep the display awake ({}); it may blank while viewers watch", awake.message());
  }
  auto platform = x11_capture_platform(std::nullopt);
  auto globals = desktop.globals ? desktop.globals : std::make_shared<VideoGlobals>();
  DisplayThreadStarter threads;
  threads.encode = encode_thread_starter(globals);
  threads.capture = x11_capture_starter(std::nullopt, platform, globals);
  // Nobody watches yet: the threads start paused and capture only on demand.
  globals->capture_paused = true;
  auto state =
      std::make_shared<VideoState>(platform, std::move(threads), std::move(frames), std::move(desktop.video), globals);
  if (auto listed = state->list_displays(); !listed.ok()) return listed.error();
  state->update_demand();
  // While the greeter has the screen, bitrate and keyframe requests go to its helper.
  state->set_secure_sender(secure_helper_send);
  display_watch_start(state);
  DesktopParts parts;
  parts.injector = injector_start(state);
  parts.clipboard = clipboard_start(desktop.share_clipboard);
  parts.capture = std::move(state);
  spdlog::info("desktop: the displays of X display {}", display ? display : "");
  return parts;
}

void desktop_release_input(InputInjector* injector) {
  if (injector) injector->release_all();
  gamepad_release_all();
}

}  // namespace quelt
