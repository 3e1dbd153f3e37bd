// The owner's agent chats in viewer sessions: the process-wide chat registry
// with the owner's device notifications attached, and a session's queue to
// its viewer as the chats' outbox.
#pragma once

#include "chats/requests.h"
#include "session/to_viewer.h"

namespace quelt::session {

// The process's chats; the host hands it its way to the owner's devices.
chats::ChatRegistry& session_chat_registry();
chats::ChatOutbox session_chat_outbox(ToViewerSender to_viewer);

}  // namespace quelt::session
