#include "session/host_video.h"

#include "recording/recording_host.h"

namespace quelt::session {

HostVideo host_video_wire(SessionServices& services, std::shared_ptr<InputInjector> injector,
                          std::function<void()> bitrate_force_refresh) {
  // A copy of the sender per holder; sending takes the channel's own lock.
  auto to_viewers = [sender = services.host_messages](const messages::ServerMsg& msg) mutable {
    if (sender) sender.send(msg);
  };
  auto video = std::make_shared<VideoHost>();
  video->backend = services.video;
  video->to_viewers = to_viewers;
  video->bitrate_force_refresh = std::move(bitrate_force_refresh);
  auto capture = std::make_shared<CaptureSwitchHost>();
  capture->backend = services.video;
  capture->injector = std::move(injector);
  capture->to_viewers = to_viewers;
  services.capture_switch = capture;
  video_host_publish(video);
  // Recordings take the same frames and backend.
  recording_host_set(recording_host_for(services.video, services.frames));
  return HostVideo{std::move(video), std::move(capture)};
}

}  // namespace quelt::session
