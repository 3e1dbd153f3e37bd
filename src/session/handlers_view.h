// The handlers of the messages that shape what a viewer sees and how it is
// sent: its screen size, refresh rate, the display shown, sharp text, pausing
// video and sound, network reports, the pointer and the desktop's shape.
// The control loop calls them after their gates.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "capture/video_types.h"
#include "messages/client_msg.h"
#include "session/viewer_state.h"
#include "webtransport/webtransport.h"

namespace quelt::session {


// The first viewport waits (at most the session's limit) for its size to
// reach the displays, then holds capture and asks for key frames; later ones
// are applied in the background.
wt::Task<void> on_viewport(ViewerState& st, const messages::client::Viewport& m);
// Switches the shared capture to `target`, waiting for it.
wt::Task<void> on_display_switch(ViewerState& st, CaptureTarget target);

void on_refresh(ViewerState& st, const messages::client::Refresh& m);
void on_sharp(ViewerState& st, const messages::client::Sharp& m);
void on_lossless_reset(ViewerState& st);
void on_video(ViewerState& st, const messages::client::Video& m);
void on_audio(ViewerState& st, const messages::client::Audio& m);
void on_net_stats(ViewerState& st, const messages::Report& m);
void on_local_cursor(ViewerState& st, const messages::client::LocalCursor& m);
void on_fit(ViewerState& st, const messages::client::Fit& m);
void on_extend(ViewerState& st, const messages::client::Extend& m);
void on_app(ViewerState& st, const messages::client::App& m);
void on_record(ViewerState& st, const messages::client::Record& m);
void on_list_windows(ViewerState& st);
void on_thumbs(ViewerState& st);

}  // namespace quelt::session
