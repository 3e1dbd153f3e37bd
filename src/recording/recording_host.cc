#include "recording/recording_host.h"

#include <mutex>

#include "capture/video_state.h"

namespace quelt {

namespace {
std::mutex g_mu;
std::shared_ptr<const RecordingHost> g_host;
}  // namespace

void recording_host_set(std::shared_ptr<const RecordingHost> host) {
  std::lock_guard lock(g_mu);
  g_host = std::move(host);
}

std::shared_ptr<const RecordingHost> recording_host() {
  std::lock_guard lock(g_mu);
  return g_host;
}

std::shared_ptr<const RecordingHost> recording_host_for(std::shared_ptr<VideoSource> backend, FrameSender frames) {
  auto host = std::make_shared<RecordingHost>();
  host->video = backend;
  host->frames = std::move(frames);
  if (auto pipeline = std::dynamic_pointer_cast<VideoState>(backend)) {
    host->hold_capture = [pipeline]() -> std::shared_ptr<void> { return std::make_shared<CaptureHold>(pipeline); };
  }
  return host;
}

std::atomic<uint32_t>& pointer_video_wanters() {
  static std::atomic<uint32_t> count{0};
  return count;
}

void pointer_video_wanters_change(int delta) {
  // The mode is applied under one lock so that two changes can't apply out of order.
  static std::mutex mode_mu;
  std::lock_guard lock(mode_mu);
  const uint32_t step = static_cast<uint32_t>(delta >= 0 ? delta : -delta);
  const uint32_t before =
      delta >= 0 ? pointer_video_wanters().fetch_add(step) : pointer_video_wanters().fetch_sub(step);
  const int64_t now = int64_t{before} + delta;
  auto host = recording_host();
  if (!host) return;
  if (host->pointer_mode_update) {
    host->pointer_mode_update();
  } else if (host->video) {
    host->video->set_pointer_in_video(now > 0);
  }
}

}  // namespace quelt
