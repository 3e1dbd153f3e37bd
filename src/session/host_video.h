// What capture switches and the video decisions reach of the running host,
// built once at its start from what the sessions see of it: the capture
// backend, the injector, and the broadcast every session forwards to its
// viewer. Tests build it the same way over their own services.
#pragma once

#include <functional>
#include <memory>

#include "capture/target_switch.h"
#include "input/injector.h"
#include "session/services.h"
#include "video/video_host.h"

namespace quelt::session {

struct HostVideo {
  std::shared_ptr<VideoHost> video;
  std::shared_ptr<const CaptureSwitchHost> capture_switch;
};

// Fills `services.capture_switch` and publishes the video decisions' host
// on `services.video_services`, both over `services.video` and
// `services.host_messages`, and `services.recording`, the recordings' host,
// over `services.video` and `services.frames`; returns the first two for the
// cursor thread and tests.
HostVideo host_video_wire(SessionServices& services, std::shared_ptr<InputInjector> injector,
                          std::function<void()> bitrate_force_refresh);

}  // namespace quelt::session
