// The handlers of the messages that shape how a viewer's picture and sound
// are sent: pausing video and sound, network reports, the pointer, the
// desktop's shape, app links and recording. Screen size, refresh rate, sharp
// text, previews and the display shown are video_requests.h and
// capture_switch.h. The control loop calls them after their gates.
#pragma once

#include "messages/client_msg.h"
#include "session/viewer_state.h"

namespace quelt::session {

void on_lossless_reset(ViewerState& st);
void on_video(ViewerState& st, const messages::client::Video& m);
void on_audio(ViewerState& st, const messages::client::Audio& m);
void on_net_stats(ViewerState& st, const messages::Report& m);
void on_local_cursor(ViewerState& st, const messages::client::LocalCursor& m);
void on_fit(ViewerState& st, const messages::client::Fit& m);
void on_extend(ViewerState& st, const messages::client::Extend& m);
void on_app(ViewerState& st, const messages::client::App& m);
void on_record(ViewerState& st, const messages::client::Record& m);

}  // namespace quelt::session
