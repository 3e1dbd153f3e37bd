// The pointer for viewers that draw it themselves: the "quelt-cursor" thread
// samples it about 30 times a second, publishes new shapes and a small state
// (display, position, visibility, who moved it), and decides whether the
// pointer is drawn into the video or by the viewers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "capture/cursor_source.h"
#include "video/cursor_shape.h"
#include "video/video_host.h"

namespace quelt {

class VideoServices;

struct CursorState {
  uint64_t mover = 0;  // the viewer whose input moved the pointer last, 1 for an agent, 0 for nobody
  float x = 0, y = 0;  // fractions of the display's width and height
  uint32_t serial = 0;
  uint8_t display = 255;  // stream position; 255: on no display
  bool visible = false;
  bool in_video = true;
  bool operator==(const CursorState&) const = default;
};

// One current value and a version that wakes every waiting reader when it changes.
class CursorWatch {
 public:
  CursorState get() const;
  uint64_t version() const;
  // Waits until the version differs from `seen` (or the time is up) and returns the value.
  CursorState wait_changed(uint64_t& seen, std::chrono::milliseconds limit);
  void publish(const CursorState& state);
  void set_in_video(bool in_video);

  // Called after every change, on the changing thread; keep it short (a
  // wake-up). Once `unlisten` returns, the listener is not called again.
  uint64_t listen(std::function<void()> listener);
  void unlisten(uint64_t id);

 private:
  void changed();
  mutable std::mutex mu_;
  std::condition_variable cv_;
  CursorState value_;
  uint64_t version_ = 0;
  std::mutex listeners_mu_;
  std::vector<std::pair<uint64_t, std::function<void()>>> listeners_;
  uint64_t next_listener_ = 1;
};

// Shared with the viewer sessions, recording and the agent service.
struct PointerGlobals {
  std::atomic<uint32_t> local_viewers{0};  // viewers drawing the pointer themselves
  std::atomic<uint32_t> video_wanters{0};  // viewers wanting it in the video, plus recordings
  std::atomic<uint64_t> agent_last_act_ms{0};
  std::atomic<uint64_t> last_mover{0};
  std::atomic<uint64_t> last_move_ms{0};
};

// 0 drawn by viewers, 1 in the video, 2 not decided yet.
struct PointerMode {
  std::mutex mu;
  uint8_t mode = 2;
};

// Milliseconds since the input clock's first use, plus 1 (0 means never).
uint64_t input_clock_ms();

// The mode wanted now: 1 (in the video) while anyone wants it there or the
// agent acted within the last minute, else 0.
uint8_t pointer_mode_wanted(uint32_t video_wanters, uint64_t agent_last_act_ms, uint64_t now_ms);

uint8_t pointer_mode(VideoServices& video);
void cursor_update_pointer_mode(VideoServices& video);

// One cycle of the cursor thread, without its sleep.
class CursorCycle {
 public:
  CursorCycle(VideoServices& video, std::shared_ptr<VideoHost> host, std::unique_ptr<CursorSource> source);
  void step();
  uint32_t serial() const { return serial_; }

 private:
  VideoServices& video_;
  std::shared_ptr<VideoHost> host_;
  std::unique_ptr<CursorSource> source_;
  uint32_t serial_ = 0;
  std::optional<std::pair<double, double>> last_pos_;
  uint64_t mover_ = 0;
  std::chrono::steady_clock::time_point last_publish_;
  bool oversize_logged_ = false;
};

// The reader the host starts the thread with: the test cursor in test mode,
// otherwise the desktop's own reader (none: the cycle samples nothing).
std::unique_ptr<CursorSource> cursor_source_pick(std::unique_ptr<CursorSource> desktop);

// Starts "quelt-cursor" for the life of `video`.
void cursor_thread_start(VideoServices& video, std::shared_ptr<VideoHost> host, std::unique_ptr<CursorSource> source);

}  // namespace quelt
