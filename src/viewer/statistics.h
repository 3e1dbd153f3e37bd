// A connection's statistics: the counters the session and the decoder keep
// current, the one-second tick that turns the interval's sums into rates,
// and the per-frame delay record. One lock for all of it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "viewer/delay_record.h"
#include "viewer/shared_state.h"

namespace quelt::viewer {

struct ViewerStats {
  std::string codec;
  double fps = 0, mbps = 0, latency_ms = 0;
  uint64_t frames_total = 0;
  uint32_t interval_frames = 0;
  uint64_t interval_bytes = 0;
  double interval_latency_sum = 0;
  uint32_t interval_latency_count = 0;
  double rtt_ms = 0, host_mbps = 0;
  uint64_t dropped_total = 0, keyframes_total = 0, audio_packets = 0;
  uint32_t width = 0, height = 0;
};

class Statistics {
 public:
  explicit Statistics(ChangeSignal& changed) : changed_(changed) {}

  ViewerStats get() const;
  void update(const std::function<void(ViewerStats&)>& fn);
  // One decoded picture of display slot `slot`, put in a slot or not. The
  // rate is a stream's: with several displays streaming, the fastest one's.
  void count_picture(bool keyframe, size_t slot = 0);
  // Rates over the time since the last tick (a second for the first, a
  // millisecond at least); the interval starts afresh. Signals a change.
  void tick(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

  // One frame's capture-to-picture delay: into the second's mean and the
  // per-frame record.
  void add_delay(double ms);
  // Median, p99, mean and largest of the last frames' delays.
  std::optional<DelayRecord::Summary> delay_summary() const;
  // Starts the per-frame record afresh (the second's mean is left alone).
  void clear_delays();

 private:
  ChangeSignal& changed_;
  mutable std::mutex mu_;
  ViewerStats stats_;
  std::array<uint32_t, kSlots> slot_frames_{};  // this interval's pictures per display slot
  DelayRecord delays_;
  std::optional<std::chrono::steady_clock::time_point> last_tick_;
};

}  // namespace quelt::viewer
