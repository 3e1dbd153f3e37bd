// The owner's agent chats in viewer sessions (the host's registry is in
// `SessionServices::chats`): a session's queue to its viewer as the chats'
// outbox.
#pragma once

#include "chats/requests.h"
#include "session/to_viewer.h"

namespace quelt::session {

chats::ChatOutbox session_chat_outbox(ToViewerSender to_viewer);

}  // namespace quelt::session
