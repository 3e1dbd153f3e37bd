// What a recording needs of the running host: the video source (keyframe
// requests, the pointer drawn into the video), the sender of the encoded-frame
// broadcast and a way to hold capture. The server assembly sets it once; until
// then recordings answer "the host isn't ready yet".
#pragma once

#include <atomic>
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
  // Called after the count of those who want the pointer in the video changed;
  // when empty, the pointer is drawn into the video while the count is above 0.
  std::function<void()> pointer_mode_update;
};

void recording_host_set(std::shared_ptr<const RecordingHost> host);
std::shared_ptr<const RecordingHost> recording_host();

// The host record over a capture backend; the desktop's capture pipeline is
// held through `CaptureHold`, other backends (test displays) run anyway.
std::shared_ptr<const RecordingHost> recording_host_for(std::shared_ptr<VideoSource> backend, FrameSender frames);

// Viewers that want the pointer in the video plus running recordings.
std::atomic<uint32_t>& pointer_video_wanters();
// Adds `delta` to the count, then lets the host apply the pointer mode.
void pointer_video_wanters_change(int delta);

}  // namespace quelt
