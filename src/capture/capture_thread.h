// A display's capture thread: while somebody needs pictures it keeps a screen
// session on the display's output, copies what changed, reports the changed
// areas to damage tracking and hands the newest picture, cropped to the
// captured window and with the pointer drawn in when asked, to the display's
// encode thread through its mailbox.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/screen_session.h"
#include "capture/video_state.h"

namespace quelt {

struct CaptureThreadArgs {
  uint32_t display = 0;
  std::string output;
  std::shared_ptr<DisplaySlot> slot;
  std::shared_ptr<FrameMailbox> mailbox;
  ScreenSessionOpener open;
  // The captured window's rectangle in desktop coordinates; none when it is gone.
  std::function<std::optional<WindowRect>(uint32_t)> window_bounds;
  std::shared_ptr<VideoGlobals> globals;  // the capture's, kept while the thread runs
  DamageMap* damage = &damage_map();
  // Set to end the thread (tests, a greeter's capture that closes); the host's
  // threads run for the process's life.
  std::shared_ptr<std::atomic<bool>> stop;
  std::chrono::milliseconds retry_interval{500};
};

// The most recent pointer shape of any display of the capture that owns `globals`.
std::shared_ptr<const PointerShape> latest_pointer_shape(VideoGlobals& globals);

// The thread body; returns only when `stop` is set. Closes the mailbox when it returns.
void video_capture_thread(CaptureThreadArgs args);

// Starts it as "quelt-capture-<display>", detached.
Result<void> start_video_capture_thread(CaptureThreadArgs args);

// Whether a frame whose changed area covers `rects` is copied rectangle by rectangle.
bool capture_copy_is_partial(const std::vector<DamageRect>& rects, uint64_t width, uint64_t height);

}  // namespace quelt
