#include "session/media_cursor.h"

#include "rate/viewer_datagrams.h"
#include "session/shared.h"
#include "video/video_services.h"

namespace quelt::session {

bool cursor_wanted(const SessionShared& shared) {
  if (!shared.cursor_on.load() || !shared.admitted.load() || !shared.video_on.load()) return false;
  return !(shared.app_gate.app_only.load() && !shared.app_gate.app_ready.load());
}

std::array<uint8_t, 16> cursor_datagram_for(const CursorState& state, uint64_t session_id) {
  rate::CursorDatagramFields f;
  f.mover = state.mover;
  f.x = state.x;
  f.y = state.y;
  f.shape_serial = state.serial;
  f.display = state.display;
  f.visible = state.visible;
  f.in_video = state.in_video;
  return rate::cursor_datagram_build(f, session_id);
}

Result<size_t> cursor_forward(SessionShared& shared) {
  if (!cursor_wanted(shared)) return size_t{0};
  const auto datagram = cursor_datagram_for(shared.services->video_services->cursor.get(), shared.session_id);
  if (auto sent = shared.conn.send_datagram(datagram); !sent) {
    // The next position replaces a lost one.
    if (wt::datagram_queue_full(sent.error())) return size_t{0};
    return sent.error();
  }
  return datagram.size();
}

}  // namespace quelt::session
