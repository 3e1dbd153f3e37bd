#include "recording/recording_host.h"

#include "capture/video_state.h"

namespace quelt {

std::shared_ptr<const RecordingHost> recording_host_for(std::shared_ptr<VideoSource> backend, FrameSender frames,
                                                        std::function<void(int)> pointer_wanters_change) {
  auto host = std::make_shared<RecordingHost>();
  host->video = backend;
  host->frames = std::move(frames);
  if (auto pipeline = std::dynamic_pointer_cast<VideoState>(backend)) {
    host->hold_capture = [pipeline]() -> std::shared_ptr<void> { return std::make_shared<CaptureHold>(pipeline); };
  }
  host->pointer_wanters_change = std::move(pointer_wanters_change);
  return host;
}

}  // namespace quelt
