// What the video decisions reach of the running host: the capture backend,
// the broadcast of control messages to every viewer and the bitrate thread.
// Host start publishes it on its video services (video_services.h).
#pragma once

#include <functional>
#include <memory>

#include "capture/video_source.h"
#include "messages/server_msg.h"

namespace quelt {

struct VideoHost {
  std::shared_ptr<VideoSource> backend;
  // Sends one message to every connected viewer; a send with no viewer is dropped.
  std::function<void(const messages::ServerMsg&)> to_viewers;
  // Makes the next bitrate application happen even when the rate hardly changed.
  std::function<void()> bitrate_force_refresh;
  // The owner's `hevc` setting; when unset, read from settings.json.
  std::function<bool()> hevc_allowed;
};

void video_host_send(VideoHost& host, const messages::ServerMsg& msg);

}  // namespace quelt
