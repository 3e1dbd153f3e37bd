// The send-rate estimator of one video session: what was sent, what the
// viewer acknowledged (or, without acknowledgements, what left the local
// datagram buffer), and what follows from it: round-trip minima, a smoothed
// queueing delay, goodput, delivery-rate samples, the decision whether the
// encoder should hold back for this viewer, and a snapshot for the session's
// bitrate controller. Pure logic: every operation takes the caller's `now`.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace quelt::rate {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

double duration_ms(Clock::duration d);
double duration_s(Clock::duration d);

// A product as a bitrate: within 0 to 4,294,967,295, cut to a whole number.
uint32_t bitrate_u32(double v);

// One slot per display index 0-3: the frame rate its encoder runs at, 0 for none.
using FrameRateTable = std::array<std::atomic<uint32_t>, 4>;

inline constexpr size_t kFlowMaxRecords = 256;

struct SentRecord {
  Instant sent_at;
  uint64_t cumulative_sent = 0;
  uint64_t bytes = 0;
  uint64_t in_flight_before = 0;
  uint32_t frame_id = 0;
  uint8_t display = 0;
};

struct RateSample {
  Instant at;
  double bytes_per_second = 0;
};

// The smallest sample of the last 10 seconds, roughly: a sample replaces the
// kept one when it is smaller or the kept one is 10 seconds old.
struct WindowedMin {
  std::optional<double> value;  // milliseconds
  std::optional<Instant> at;
  void offer(double sample, Instant now);
  void reset() {
    value.reset();
    at.reset();
  }
};

struct FlowSnapshot {
  double queue_delay_ms = 0;
  double lateness_ms = 0;
  double rtt_ms = 0;
  double goodput_bps = 0;
  double own_lateness_ms = 0;
  double in_flight_bits = 0;
  bool blocked = false;
};

struct FlowEstimator {
  std::deque<SentRecord> records;
  std::deque<RateSample> rate_samples;
  std::optional<Instant> last_send;
  std::optional<Instant> last_sample_at;
  uint64_t delivered_at_last_sample = 0;
  std::optional<Instant> interval_start;
  uint64_t interval_bytes = 0;
  std::optional<Instant> goodput_at;
  std::optional<Instant> last_ack_at;
  std::optional<Instant> newest_acked_sent_at;
  WindowedMin transport_rtt_min;
  WindowedMin rtt_min;
  WindowedMin corrected_rtt_min;
  uint64_t total_sent = 0;
  uint64_t transmitted_high = 0;
  uint64_t total_acked = 0;
  double queue_delay_ms = 0;
  double goodput = 0;
  double target_bitrate = 0;
  bool stalled = false;
  bool ack_mode = false;

  // The encoders' frame rates, read without a lock; none reads as all zero.
  const FrameRateTable* frame_rates = nullptr;

  double pacing_rate() const;   // bytes per second
  double rtt_estimate() const;  // milliseconds
  uint64_t in_flight() const;   // bytes of all records
};

// The display's bit in a mask byte; indices above 3 share bit 3.
inline uint8_t flow_display_bit(uint8_t display) { return static_cast<uint8_t>(1u << (display > 3 ? 3 : display)); }

void flow_record_sent(FlowEstimator& f, uint8_t display, uint32_t frame_id, uint64_t bytes, Instant now);
void flow_add_sent_bytes(FlowEstimator& f, uint64_t bytes);
void flow_on_frame_ack(FlowEstimator& f, uint8_t display, uint32_t frame_id, Clock::duration hold, Instant now);
void flow_on_transport_progress(FlowEstimator& f, uint64_t queued_bytes, Instant now);
void flow_note_transport_rtt(FlowEstimator& f, double rtt_ms, Instant now);
void flow_set_target_bitrate(FlowEstimator& f, double bits_per_second);
void flow_enter_ack_mode(FlowEstimator& f);
void flow_leave_ack_mode(FlowEstimator& f);
void flow_clear(FlowEstimator& f);
FlowSnapshot flow_snapshot(FlowEstimator& f, Instant now);
bool flow_send_blocked(FlowEstimator& f, Instant now);

// The first record not older than the newest exactly acknowledged frame.
const SentRecord* flow_oldest_outstanding(const FlowEstimator& f);

}  // namespace quelt::rate
