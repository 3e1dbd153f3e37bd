#include "rate/flow.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

namespace quelt::rate {

namespace {

using namespace std::chrono_literals;

constexpr double kDefaultRttMs = 40;
constexpr double kDefaultPacingRate = 500'000;

// Delivery-rate sample of a delivered-byte counter; at most one per 100 ms,
// kept for 2 seconds.
void rate_sample(FlowEstimator& f, uint64_t delivered, Instant now) {
  if (f.last_sample_at && now - *f.last_sample_at < 100ms) return;
  if (f.last_sample_at) {
    double delta = delivered > f.delivered_at_last_sample ? double(delivered - f.delivered_at_last_sample) : 0.0;
    double secs = duration_s(now - *f.last_sample_at);
    if (secs > 0) f.rate_samples.push_back({now, delta / secs});
    while (!f.rate_samples.empty() && now - f.rate_samples.front().at > 2s) f.rate_samples.pop_front();
  }
  f.last_sample_at = now;
  f.delivered_at_last_sample = delivered;
}

// Whether `acked` is at or after `rec` in 32-bit serial order.
bool covers(uint32_t acked, uint32_t rec) { return uint32_t(acked - rec) <= 0x7FFF'FFFEu; }

}  // namespace

uint32_t bitrate_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(v);
}

double duration_ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double duration_s(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void WindowedMin::offer(double sample, Instant now) {
  if (!value || sample < *value || now - *at >= 10s) {
    value = sample;
    at = now;
  }
}

double FlowEstimator::pacing_rate() const { return target_bitrate > 0 ? 0.125 * target_bitrate : kDefaultPacingRate; }

double FlowEstimator::rtt_estimate() const {
  if (ack_mode) return rtt_min.value.value_or(kDefaultRttMs);
  if (transport_rtt_min.value) return *transport_rtt_min.value;
  return rtt_min.value.value_or(kDefaultRttMs);
}

uint64_t FlowEstimator::in_flight() const {
  uint64_t sum = 0;
  for (const auto& r : records) sum += r.bytes;
  return sum;
}

void flow_record_sent(FlowEstimator& f, uint8_t display, uint32_t frame_id, uint64_t bytes, Instant now) {
  f.last_send = now;
  f.total_sent += bytes;
  if (!f.records.empty() && f.records.back().display == display && f.records.back().frame_id == frame_id) {
    f.records.back().cumulative_sent = f.total_sent;
    f.records.back().bytes += bytes;
    return;
  }
  if (f.records.size() >= kFlowMaxRecords) f.records.pop_front();
  uint64_t in_flight = f.in_flight();
  if (in_flight == 0 && (!f.last_ack_at || now - *f.last_ack_at > 250ms)) {
    f.interval_start = now;
    f.interval_bytes = 0;
  }
  f.records.push_back({now, f.total_sent, bytes, in_flight, frame_id, display});
}

void flow_add_sent_bytes(FlowEstimator& f, uint64_t bytes) { f.total_sent += bytes; }

void flow_enter_ack_mode(FlowEstimator& f) {
  if (f.ack_mode) return;
  f.ack_mode = true;
  f.rtt_min.reset();
  f.corrected_rtt_min.reset();
  f.last_sample_at.reset();
}

void flow_leave_ack_mode(FlowEstimator& f) {
  f.ack_mode = false;
  f.rtt_min.reset();
  f.corrected_rtt_min.reset();
  f.last_sample_at.reset();
  f.newest_acked_sent_at.reset();
}

void flow_on_frame_ack(FlowEstimator& f, uint8_t display, uint32_t frame_id, Clock::duration hold, Instant now) {
  flow_enter_ack_mode(f);
  f.last_ack_at = now;

  uint64_t acked = 0;
  std::optional<Clock::duration> rtt;
  double expected_s = 0;
  std::optional<Instant> matched;
  const double pacing = f.pacing_rate();
  auto keep = std::remove_if(f.records.begin(), f.records.end(), [&](const SentRecord& r) {
    if (r.display != display || !covers(frame_id, r.frame_id)) return false;
    acked += r.bytes;
    if (r.frame_id == frame_id) {
      rtt = now - r.sent_at;
      expected_s = double(r.bytes + r.in_flight_before) / pacing;
      matched = r.sent_at;
    }
    return true;
  });
  f.records.erase(keep, f.records.end());

  if (matched) {
    if (!f.newest_acked_sent_at || *f.newest_acked_sent_at < *matched) f.newest_acked_sent_at = matched;
    const Instant newest = *f.newest_acked_sent_at;
    auto lost = std::remove_if(f.records.begin(), f.records.end(),
                               [&](const SentRecord& r) { return r.sent_at < newest && now - r.sent_at >= 1s; });
    f.records.erase(lost, f.records.end());

    const double rtt_ms = duration_ms(*rtt);
    f.rtt_min.offer(rtt_ms, now);
    const double corrected = hold < *rtt ? duration_ms(*rtt - hold) : rtt_ms;
    f.corrected_rtt_min.offer(corrected, now);
    const double base = f.corrected_rtt_min.value.value_or(0);
    const double excess = std::max(corrected - expected_s * 1000, 0.0);
    f.queue_delay_ms = 0.7 * f.queue_delay_ms + 0.3 * std::max(excess - base, 0.0);
  }

  if (acked > 0) {
    f.total_acked += acked;
    rate_sample(f, f.total_acked, now);
    if (!f.interval_start) {
      f.interval_start = now;
      f.interval_bytes = 0;
    }
    const uint64_t bytes = f.interval_bytes + acked;
    const double elapsed = duration_s(now - *f.interval_start);
    if (elapsed >= 0.5) {
      double g = double(bytes) / elapsed;
      if (f.goodput > 0 && f.goodput_at && now - *f.goodput_at < 1s) g = 0.4 * g + 0.6 * f.goodput;
      f.goodput = g;
      f.goodput_at = now;
      f.interval_start = now;
      f.interval_bytes = 0;
    } else {
      f.interval_bytes = bytes;
    }
  }

  if (f.records.empty()) {
    f.stalled = false;
    f.last_sample_at.reset();
  }
}

void flow_on_transport_progress(FlowEstimator& f, uint64_t queued_bytes, Instant now) {
  const uint64_t transmitted = f.total_sent > queued_bytes ? f.total_sent - queued_bytes : 0;
  const uint64_t old_high = f.transmitted_high;
  f.transmitted_high = std::max(f.transmitted_high, transmitted);
  if (f.ack_mode) return;
  while (!f.records.empty() && f.records.front().cumulative_sent <= f.transmitted_high) {
    f.rtt_min.offer(duration_ms(now - f.records.front().sent_at), now);
    f.records.pop_front();
    if (f.records.empty()) f.stalled = false;
  }
  if (transmitted > old_high) rate_sample(f, f.transmitted_high, now);
  if (f.records.empty()) f.last_sample_at.reset();
}

void flow_note_transport_rtt(FlowEstimator& f, double rtt_ms, Instant now) { f.transport_rtt_min.offer(rtt_ms, now); }

void flow_set_target_bitrate(FlowEstimator& f, double bits_per_second) { f.target_bitrate = bits_per_second; }

void flow_clear(FlowEstimator& f) {
  f.records.clear();
  f.stalled = false;
  f.last_sample_at.reset();
}

const SentRecord* flow_oldest_outstanding(const FlowEstimator& f) {
  for (const auto& r : f.records) {
    if (!f.newest_acked_sent_at || r.sent_at >= *f.newest_acked_sent_at) return &r;
  }
  return nullptr;
}

bool flow_send_blocked(FlowEstimator& f, Instant now) {
  const SentRecord* oldest = flow_oldest_outstanding(f);
  if (!oldest) return false;
  const auto age = now - oldest->sent_at;
  if (age > 4s) {
    if (!f.stalled) {
      spdlog::info("video link stuck ({} frames, oldest {} ms): not holding capture for it", f.records.size(),
                   std::chrono::duration_cast<std::chrono::milliseconds>(age).count());
      f.stalled = true;
    }
    return false;
  }
  f.stalled = false;
  if (!f.last_send || now - *f.last_send >= 750ms) return false;

  const double rtt = f.rtt_estimate();
  uint32_t fps = 0;
  if (f.frame_rates) {
    for (const auto& slot : *f.frame_rates) fps = std::max(fps, slot.load(std::memory_order_relaxed));
  }
  if (fps == 0) fps = 60;
  std::optional<double> peak;
  for (const auto& s : f.rate_samples) peak = std::max(peak.value_or(s.bytes_per_second), s.bytes_per_second);

  double limit;
  if (peak && *peak > 0) {
    limit = std::clamp(std::ceil(fps * (rtt + 40) / 1000) + 2, 3.0, 80.0);
  } else {
    limit = std::max(std::ceil(fps * 50.0 / 1000), 3.0);
  }

  const double age_ms = duration_ms(age);
  if (peak && *peak > 0) {
    const uint64_t in_flight =
        f.ack_mode ? f.in_flight() : (f.total_sent > f.transmitted_high ? f.total_sent - f.transmitted_high : 0);
    if (double(in_flight) / *peak * 1000 > rtt + 120) return true;
  }
  if (double(f.records.size()) >= limit) return true;
  return age_ms > rtt + 120;
}

FlowSnapshot flow_snapshot(FlowEstimator& f, Instant now) {
  FlowSnapshot s;
  const bool fresh = f.last_ack_at && now - *f.last_ack_at < 1s;
  const bool had_records = !f.records.empty();
  if (const SentRecord* oldest = flow_oldest_outstanding(f)) {
    const double age = duration_s(now - oldest->sent_at);
    const double pacing = f.pacing_rate();
    s.lateness_ms = std::max(0.0, age - double(oldest->bytes + oldest->in_flight_before) / pacing) * 1000;
    s.own_lateness_ms = std::max(0.0, age - double(oldest->bytes) / pacing) * 1000;
  }
  s.rtt_ms = f.rtt_estimate();
  s.blocked = flow_send_blocked(f, now);
  s.in_flight_bits = 8.0 * double(f.in_flight());
  s.queue_delay_ms = fresh && had_records ? f.queue_delay_ms : 0;
  s.goodput_bps = fresh ? 8 * f.goodput : 0;
  return s;
}

}  // namespace quelt::rate
