// The process-wide counts viewer sessions keep: who listens to Opus sound,
// which input streams are open, when a viewer last pressed or typed (the
// pointer's counts are the video services'). Sessions reach them through
// SessionServices::counters, so a test can give its own and see every
// session give its share back.
#pragma once

#include <atomic>
#include <cstdint>

namespace quelt::session {

struct SessionServices;

struct SessionCounters {
  std::atomic<uint32_t>& opus_listeners;  // the Opus thread encodes while above 0
  std::atomic<uint64_t>& input_streams;   // input streams that may inject, open now
  std::atomic<uint64_t>& last_input_ms;   // wall clock of a viewer's last press, wheel or text
};

// The host's own: what the cursor thread, the Opus thread and the injector read.
const SessionCounters& session_counters_host();

// The services' counters when they have their own, else the host's.
const SessionCounters& session_counters(const SessionServices* services);

}  // namespace quelt::session
