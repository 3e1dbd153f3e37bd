// Runs the now-playing source while viewers are connected: started with the
// first viewer, stopped with the last, a stopped test helper noticed within
// 30 seconds.
#pragma once

#include "media/now_playing.h"
#include "session/viewers.h"

namespace quelt::session {

// Starts the thread that follows `viewers`; it lives as long as the process.
void now_playing_task_start(ViewerReceiver viewers, media::HostSender sender);

}  // namespace quelt::session
