// The control-message loop of an admitted, welcomed viewer: one message after
// another from the control stream, each checked against the viewer's
// permissions (the gates) and handed to its handler. Messages that do not
// decode are skipped; only the stream's end or broken framing ends the loop.
#pragma once

#include "base/result.h"
#include "messages/client_msg.h"
#include "session/viewer_state.h"
#include "webtransport/webtransport.h"

namespace quelt::session {

// The gates: each answers whether the message may go on, and on refusal
// tells the viewer (or the log) as the gate says.
bool gate_app(ViewerState& st);
bool gate_owner(ViewerState& st);
bool gate_input(ViewerState& st);
bool gate_files_picker(ViewerState& st);
bool gate_file_browser(ViewerState& st);
bool gate_terminal(ViewerState& st, bool chats);
bool gate_clipboard(ViewerState& st, bool log_refusal);
bool gate_update(ViewerState& st);

// One message through its gates to its handler; waits for the handlers that
// the viewer's next message must not overtake.
wt::Task<void> control_dispatch(ViewerState& st, messages::ClientMsg msg);

// Success when the stream ended between frames; the framing error otherwise.
wt::Task<Result<void>> control_loop(ViewerState& st, wt::RecvStream& recv);

}  // namespace quelt::session
