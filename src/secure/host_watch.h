// The host's one link to the root helper, started with the host (not in test
// mode nor as the sign-in host): the helper's frames go out on the host's
// frame broadcast while the greeter has the screen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "capture/video_types.h"

namespace quelt {

class SecureLink;
struct VideoGlobals;

// Starts "quelt-secure" once; later calls do nothing. The greeter's capture
// shows in `globals` (the desktop capture's), which the link keeps.
void secure_watch_start(FrameSender frames, std::shared_ptr<VideoGlobals> globals);
// Ends the watch and its connection.
void secure_watch_stop();
// The link once started, else none.
SecureLink* secure_link();
// What video control sends while the greeter is up (an operation byte and
// its payload); false without a link. A bitrate is also kept for the next
// time the greeter comes.
bool secure_helper_send(uint8_t op, std::vector<uint8_t> payload);

}  // namespace quelt
