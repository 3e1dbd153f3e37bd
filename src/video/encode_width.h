// Encoding widths from every viewer's boxes: per display, the smallest width of
// a fixed ladder of fractions of the native width that still fills the largest
// box any viewer shows it in, or native when some viewer gave no box for it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/video_types.h"
#include "video/video_host.h"

namespace quelt {

class VideoServices;

struct StreamBox {
  uint32_t width = 0;
  uint32_t height = 0;
};

// One viewer's boxes by stream position; an empty entry (or none past the end) means no box.
using WidthRequest = std::vector<std::optional<StreamBox>>;

// Entries a viewer may send; the rest of a longer list is ignored.
inline constexpr size_t kWidthRequestMaxStreams = 64;
inline constexpr auto kWidthApplyDelay = std::chrono::milliseconds(800);

struct WidthTable {
  std::mutex mu;
  std::map<uint64_t, WidthRequest> requests;  // by viewer
  std::atomic<uint64_t> generation{0};        // raised by each change
  // The one pending deferred apply: a newer change replaces it, which is
  // what the generation check would decide anyway.
  std::mutex later_mu;
  std::condition_variable later_cv;
  std::optional<std::pair<uint64_t, std::chrono::steady_clock::time_point>> later;
  bool later_started = false;
};

// A viewer's `viewport` streams as a request, cut to kWidthRequestMaxStreams.
WidthRequest width_request_from_viewport(const std::vector<std::optional<std::array<uint32_t, 2>>>& streams);

// One width per selected display (none: native); never above the native width
// nor below the floor (640 pixels, 160 in test mode, or the native width when smaller).
std::vector<std::optional<uint64_t>> resolution_modes_fold(const std::vector<DisplayDesc>& displays,
                                                           const std::vector<WidthRequest>& requests, bool test_mode);
// "[None, Some(1280)]"
std::string encode_widths_text(const std::vector<std::optional<uint64_t>>& widths);

// Stores the request and applies it at once; `done` runs once the widths were
// handed to the backend, or right away when the job could not be queued.
void resolution_request(VideoServices& video, uint64_t viewer, WidthRequest request, std::function<void()> done);
// The same, waiting for it; for callers on a blocking thread.
void resolution_request_wait(VideoServices& video, uint64_t viewer, WidthRequest request);
// Stores or (with none) removes the request and applies it 800 ms later,
// unless another change came in meanwhile.
void resolution_clear_request(VideoServices& video, uint64_t viewer, std::optional<WidthRequest> request);
// The job: recomputes every display's width and hands the list to the backend.
void resolution_apply(VideoServices& video, VideoHost& host);
uint64_t resolution_generation(const VideoServices& video);

// Withdraws a viewer's width and refresh-rate requests when its session ends.
class DisplayGuard {
 public:
  DisplayGuard(VideoServices& video, uint64_t viewer) : video_(video), viewer_(viewer) {}
  DisplayGuard(const DisplayGuard&) = delete;
  DisplayGuard& operator=(const DisplayGuard&) = delete;
  ~DisplayGuard();
  VideoServices& video() const { return video_; }
  uint64_t viewer() const { return viewer_; }

 private:
  VideoServices& video_;
  uint64_t viewer_;
};
void display_guard_restore(const DisplayGuard& guard);

}  // namespace quelt
