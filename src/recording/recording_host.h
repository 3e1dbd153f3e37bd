// What a recording needs of the running host: the video source (keyframe
// requests), the sender of the encoded-frame broadcast, a way to hold capture
// and the count of those who want the pointer in the video. The host builds
// it with its video services and hands it to its sessions and agents; without
// one a recording answers "the host isn't ready yet".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "capture/video_types.h"

namespace quelt {

class VideoSource;
class VideoState;

struct RecordingHost {
  std::shared_ptr<VideoSource> video;
  FrameSender frames;
  // Takes a capture hold; the hold ends when the returned value is released.
  std::function<std::shared_ptr<void>()> hold_capture;
  // Counts a recording in (+1) or out (-1) of those who want the pointer in
  // the video, and applies the pointer mode; none: the pointer is left alone.
  std::function<void(int)> pointer_wanters_change;
};

// The host record over a capture backend; the desktop's capture pipeline is
// held through `CaptureHold`, other backends (test displays) run anyway.
std::shared_ptr<const RecordingHost> recording_host_for(std::shared_ptr<VideoSource> backend, FrameSender frames,
                                                        std::function<void(int)> pointer_wanters_change);

}  // namespace quelt
