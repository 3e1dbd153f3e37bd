#include "rate/ack_rate.h"

#include <algorithm>
#include <limits>

namespace quelt::rate {

namespace {

using namespace std::chrono_literals;

// Unset, or `d` or more elapsed; a clock reading before the instant is not elapsed.
bool at_least(const std::optional<Instant>& since, Clock::duration d, Instant now) {
  return !since || (now >= *since && now - *since >= d);
}

}  // namespace

AckRate::AckRate(uint32_t bitrate) : target(std::min<double>(bitrate, kAckRateStart)), max(bitrate) {}

uint32_t ack_bitrate_control(AckRate& c, const FlowSnapshot& s, Instant now) {
  // The snapshot under the controller's names.
  const double queue_delay = s.queue_delay_ms, head_delay = s.lateness_ms, base_rtt = s.rtt_ms;
  const double ack_rate = s.goodput_bps, tail_delay = s.own_lateness_ms, in_flight = s.in_flight_bits;
  const bool stalled = s.blocked;

  if (ack_rate > 0) {
    if (!c.first_update) c.first_update = now;
    const bool settled = at_least(c.first_update, 3s, now);
    const bool congested = (stalled && base_rtt < tail_delay && ack_rate < 0.9 * c.target &&
                            in_flight >= c.target * base_rtt / 1000 * 0.5) ||
                           queue_delay > std::max(0.25 * base_rtt, 30.0) || head_delay > base_rtt + 80;

    if (congested) {
      if (settled && (stalled || ack_rate >= 0.5 * c.target) && ack_rate <= 1.1 * c.target &&
          at_least(c.last_down, 300ms, now)) {
        double next = 0.85 * c.target;
        if (ack_rate >= 0.5 * c.target) {
          c.down_rate = ack_rate;
          c.down_rate_at = now;
          c.probing = false;
          next = std::min(next, 0.85 * ack_rate);
        }
        c.target = std::max(next, kAckRateFloor);
        c.last_down = now;
      }
    } else if (queue_delay <= std::max(0.125 * base_rtt, 15.0)) {
      if (ack_rate < 0.5 * c.target) {
        // Sender-limited: the encoder makes less than the wish; ramp gently.
        if (settled && !stalled && head_delay <= base_rtt + 20) {
          double ceiling = 12'000'000;
          if (c.down_rate_at) ceiling = std::min(0.9 * c.down_rate, ceiling);
          ceiling = std::min(ceiling, c.max);
          if (c.target < ceiling && at_least(c.last_up, 200ms, now) && at_least(c.last_down, 2s, now)) {
            c.target = std::min(1.06 * c.target, ceiling);
            c.last_up = now;
          }
        }
      } else if (c.probing) {
        if (at_least(c.last_up, 250ms, now) && at_least(c.last_down, 1s, now)) {
          c.target = std::min(1.5 * c.target, c.max);
          c.last_up = now;
        }
      } else if (at_least(c.last_down, 1s, now)) {
        double ceiling = std::numeric_limits<double>::infinity();
        if (c.down_rate_at) {
          if (now - *c.down_rate_at < 15s) {
            ceiling = 0.9 * c.down_rate;
          } else {
            c.down_rate_at.reset();
          }
        }
        if (c.target < ceiling) {
          if (at_least(c.last_up, 200ms, now)) {
            c.target = std::min({1.06 * c.target + 100'000, ceiling, c.max});
            c.last_up = now;
          }
        } else if (at_least(c.last_up, 1s, now)) {
          c.target = std::min(1.02 * c.target, c.max);
          c.last_up = now;
        }
      }
    }
  }
  return bitrate_u32(c.target);
}

}  // namespace quelt::rate
