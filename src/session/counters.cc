#include "session/counters.h"

#include "audio/opus_thread.h"
#include "session/services.h"
#include "session/upload_streams.h"
#include "video/cursor_thread.h"

namespace quelt::session {

const SessionCounters& session_counters_host() {
  static const SessionCounters host{pointer_globals(), audio_opus_listeners(), active_input_streams(),
                                    last_viewer_input_ms(), &cursor_update_pointer_mode};
  return host;
}

const SessionCounters& session_counters(const SessionServices* services) {
  if (services != nullptr && services->counters != nullptr) return *services->counters;
  return session_counters_host();
}

}  // namespace quelt::session
