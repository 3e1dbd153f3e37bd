#include "session/counters.h"

#include "audio/opus_thread.h"
#include "session/services.h"
#include "session/upload_streams.h"

namespace quelt::session {

const SessionCounters& session_counters_host() {
  static const SessionCounters host{audio_opus_listeners(), active_input_streams(), last_viewer_input_ms()};
  return host;
}

const SessionCounters& session_counters(const SessionServices* services) {
  if (services != nullptr && services->counters != nullptr) return *services->counters;
  return session_counters_host();
}

}  // namespace quelt::session
