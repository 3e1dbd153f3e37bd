// The bitrate controller of a session whose viewer acknowledges frames: from
// the estimator's snapshot it decides, every 100 ms, the bitrate this viewer's
// link can carry. It probes upward fast until the first real congestion, then
// grows carefully towards 90 % of the rate where congestion was seen.
#pragma once

#include <cstdint>
#include <optional>

#include "rate/flow.h"

namespace quelt::rate {

inline constexpr double kAckRateStart = 4'000'000;
inline constexpr double kAckRateFloor = 250'000;

struct AckRate {
  std::optional<Instant> last_down;
  std::optional<Instant> last_up;
  std::optional<Instant> first_update;
  double down_rate = 0;
  std::optional<Instant> down_rate_at;
  double target = 0;
  double max = 0;
  bool probing = true;

  // `bitrate` is the host's shared ceiling.
  explicit AckRate(uint32_t bitrate);
};

// One controller step; returns the bitrate wish in bits per second.
uint32_t ack_bitrate_control(AckRate& c, const FlowSnapshot& s, Instant now);

}  // namespace quelt::rate
