// The counts one host's viewer sessions keep: who listens to Opus sound,
// which input streams are open, when a viewer last pressed or typed (the
// pointer's counts are the video services'). The host makes them once and
// hands them to its sessions through SessionServices::counts; its Opus
// thread and its agents read them. A test can give its own and see every
// session give its share back.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace quelt::session {

struct SessionServices;

struct SessionCounters {
  std::atomic<uint32_t>& opus_listeners;  // the Opus thread encodes while above 0
  std::atomic<uint64_t>& input_streams;   // input streams that may inject, open now
  std::atomic<uint64_t>& last_input_ms;   // wall clock of a viewer's last press, wheel or text
};

// The counts themselves, with their counters.
struct HostCounts {
  std::atomic<uint32_t> opus_listeners{0};
  std::atomic<uint64_t> input_streams{0};
  std::atomic<uint64_t> last_input_ms{0};
  const SessionCounters counters{opus_listeners, input_streams, last_input_ms};
};

// For holders that declare the counts without their header.
std::shared_ptr<HostCounts> host_counts_make();

// The services' counters: their own when given, else their counts'.
const SessionCounters& session_counters(const SessionServices* services);

}  // namespace quelt::session
