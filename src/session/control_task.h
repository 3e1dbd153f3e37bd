// The tasks on a session's streams: the control stream (admission, then the
// control loop) and each one-way stream from the viewer.
#pragma once

#include <memory>

#include "base/result.h"
#include "session/shared.h"
#include "session/to_viewer.h"
#include "webtransport/webtransport.h"

namespace quelt::session {

// Runs the session body on the control stream; whatever ends it, closes the
// whole session with "control stream ended".
wt::Task<void> control_stream_task(wt::BidiStream stream, std::shared_ptr<SessionShared> shared,
                                   ToViewerReceiver to_viewer);

// The session body: the hello, admission, registration in the viewer list,
// then the control messages until the viewer ends the stream.
wt::Task<Result<void>> viewer_session(wt::BidiStream& stream, std::shared_ptr<SessionShared> shared,
                                      ToViewerReceiver to_viewer);

// One one-way stream; a failure is logged and the session goes on.
wt::Task<void> upload_stream_task(wt::RecvStream stream, std::shared_ptr<SessionShared> shared);

}  // namespace quelt::session
