// The start of an admitted viewer's session: the registrations with the
// host's shared services, the "Someone joined" notice, the `welcome` with
// the viewer's permissions and the features offered, the messages that bring
// the viewer up to date, and the side tasks that run beside the control loop.
#pragma once

#include <vector>

#include "base/result.h"
#include "messages/hello.h"
#include "messages/server_msg.h"
#include "session/to_viewer.h"
#include "session/viewer_state.h"
#include "webtransport/webtransport.h"

namespace quelt::session {

// The bookkeeping before the welcome: connection-log record, refresh, codec,
// sharp-text and sound registrations, the connected-viewer list, the
// recording the settings ask for and the periodic re-check.
void session_register(ViewerState& st, const messages::client::Hello& hello);

// "Someone joined" for the owner's devices, when the viewer is not the owner.
void someone_joined(const ViewerState& st);

// Lossless crops go to this session: the video source allows them and its
// frames don't go as RTP, which carries none.
bool lossless_offered(const SessionShared& shared);

// The features offered to this viewer.
// `mic`: whether the virtual microphone is there (mic_presence.h).
messages::HostFeatures features_build(const ViewerState& st, bool mic);
messages::server::Welcome welcome_build(const ViewerState& st, bool mic, std::vector<messages::DisplayEntry> displays,
                                        std::vector<messages::DisplayEntry> streams);

// The display lists (gathered apart from the session's task) and the welcome,
// the follow-up messages, then the pump, which from then on is the only
// writer of the control stream. A failed send is the error.
wt::Task<Result<void>> welcome_send(ViewerState& st, wt::SendStream send, const messages::client::Hello& hello,
                                    ToViewerReceiver to_viewer);

}  // namespace quelt::session
