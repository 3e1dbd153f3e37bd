// The viewer's clipboard requests on the control stream: setting the host
// clipboard (and pasting) and fetching the host's clipboard picture.
#pragma once

#include "messages/client_control.h"
#include "session/viewer_state.h"

namespace quelt::session {

void on_clipboard(ViewerState& st, const messages::client::Clipboard& m);
void on_clipboard_image(ViewerState& st, const messages::client::ClipboardImage& m);

}  // namespace quelt::session
