// QueltEstimator: the target bitrate of a remote peer's video. Above the
// base estimate (gcc.h) the target climbs 15% a second while the browser
// keeps receiving at least 80% of it, never past twice the best second
// delivered in the last ten, within 1 to 40 Mb/s; a cut of the base by more
// than 3% starts the climb over. The target goes into the peer's
// RemoteBitrateCell, which the video sender reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "rtc/clock.h"
#include "rtc/gcc.h"

namespace quelt::rtc {

inline constexpr double kTargetStart = 5'000'000, kTargetMin = 1'000'000, kTargetMax = 40'000'000;

// The peer's current target in bit/s, shared with the video sender; one
// 64-bit value replaced whole.
class BitrateCell {
 public:
  double get() const { return value_.load(std::memory_order_relaxed); }
  void set(double v) { value_.store(v, std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{kTargetStart};
};
using RemoteBitrateCell = std::shared_ptr<BitrateCell>;

// What one RTCP batch gave the controller.
struct EstimatorFeedback {
  std::vector<std::vector<PacketResult>> transport_feedback;  // one list per feedback packet
  std::vector<uint8_t> loss_fractions;                        // one per receiver report block about us
};

// The rule's own state, apart from the controller so tests can set it.
struct TargetRuleState {
  std::deque<std::pair<Instant, uint64_t>> delivered;  // (time, bytes) from feedback
  std::deque<std::pair<Instant, double>> samples;      // (time, delivered bit/s), one a second at most
  Instant last_sample;
  double target = kTargetStart;
  double multiplier = 1.0;
  double previous_base = kTargetStart;
};

// The target rule with the controller's estimate `base`; returns the target.
double target_rule(TargetRuleState& s, double base, Instant now);

class QueltEstimator {
 public:
  QueltEstimator(RemoteBitrateCell cell, Instant now);

  // One batch: nothing for a batch with neither feedback nor reports;
  // otherwise the rule runs, and the rate event's value (twice the target)
  // comes back when it differs from the last one announced.
  std::optional<double> on_feedback(const EstimatorFeedback& batch, Instant now);
  // The interceptor's timer.
  void tick(Instant now) { update(now); }
  // The target rule; returns the new target.
  double update(Instant now);

  double target() const { return rule_.target; }
  const TargetRuleState& rule() const { return rule_; }
  SendSideEstimator& controller() { return controller_; }
  const RemoteBitrateCell& cell() const { return cell_; }

 private:
  SendSideEstimator controller_;
  TargetRuleState rule_;
  std::optional<double> announced_;
  RemoteBitrateCell cell_;
};

}  // namespace quelt::rtc
