#include "session/host_video.h"

#include "recording/recording_host.h"
#include "video/video_services.h"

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
  services.video_services->publish(video);
  // Recordings take the same frames and backend, and count among those who want the pointer in the video.
  services.recording =
      recording_host_for(services.video, services.frames, [decisions = services.video_services](int delta) {
        if (delta >= 0) {
          decisions->pointer.video_wanters.fetch_add(static_cast<uint32_t>(delta));
        } else {
          decisions->pointer.video_wanters.fetch_sub(static_cast<uint32_t>(-delta));
        }
        cursor_update_pointer_mode(*decisions);
      });
  return HostVideo{std::move(video), std::move(capture)};
}

}  // namespace quelt::session
