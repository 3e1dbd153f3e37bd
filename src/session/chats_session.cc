#include "session/chats_session.h"

#include <mutex>

#include "push/deliver.h"
#include "session/standins.h"

namespace quelt::session {

chats::ChatRegistry& session_chat_registry() {
  static std::once_flag once;
  auto& reg = chats::chat_registry();
  std::call_once(once, [&] { reg.set_push(push::push_notify); });
  return reg;
}

chats::ChatOutbox session_chat_outbox(ToViewerSender to_viewer) {
  return {[to_viewer](messages::ServerChat value) { return to_viewer.send(std::move(value)); },
          [to_viewer] { return to_viewer.is_closed(); }};
}

}  // namespace quelt::session
