#include "session/chats_session.h"

#include "session/standins.h"

namespace quelt::session {

chats::ChatOutbox session_chat_outbox(ToViewerSender to_viewer) {
  return {[to_viewer](messages::ServerChat value) { return to_viewer.send(std::move(value)); },
          [to_viewer] { return to_viewer.is_closed(); }};
}

}  // namespace quelt::session
