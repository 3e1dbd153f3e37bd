#include "rtc/quelt_estimator.h"

#include <algorithm>

namespace quelt::rtc {

QueltEstimator::QueltEstimator(RemoteBitrateCell cell, Instant now)
    : controller_(kTargetStart, kTargetMin, kTargetMax), cell_(std::move(cell)) {
  rule_.last_sample = now;
  rule_.target = rule_.previous_base = controller_.estimate();
  if (cell_) cell_->set(rule_.target);
}

std::optional<double> QueltEstimator::on_feedback(const EstimatorFeedback& batch, Instant now) {
  if (batch.transport_feedback.empty() && batch.loss_fractions.empty()) return std::nullopt;
  uint64_t received = 0;
  for (const auto& results : batch.transport_feedback) {
    controller_.on_packet_results(results, now);
    for (const auto& r : results) {
      if (r.arrival_us) received += r.size;
    }
  }
  for (uint8_t f : batch.loss_fractions) controller_.on_loss_fraction(f, now);
  if (received > 0) rule_.delivered.emplace_back(now, received);
  update(now);
  const double event = 2 * rule_.target;
  if (announced_ && *announced_ == event) return std::nullopt;
  announced_ = event;
  return event;
}

double QueltEstimator::update(Instant now) {
  const double target = target_rule(rule_, controller_.estimate(), now);
  if (cell_) cell_->set(target);
  return target;
}

double target_rule(TargetRuleState& s, double base, Instant now) {
  using std::chrono::seconds;
  // 1. What arrived in the last second (a sample from the future counts as now).
  while (!s.delivered.empty() && s.delivered.front().first < now && now - s.delivered.front().first > seconds(1)) {
    s.delivered.pop_front();
  }
  uint64_t bytes = 0;
  for (const auto& d : s.delivered) bytes += d.second;
  const double delivered_bps = double(bytes) * 8.0;
  if (base < 0.97 * s.previous_base) {
    // 2. The controller backed off: start the climb over.
    s.multiplier = 1.0;
  } else if (now - s.last_sample >= seconds(1)) {
    // 3. One rate sample a second, ten seconds kept.
    s.last_sample = now;
    s.samples.emplace_back(now, delivered_bps);
    while (!s.samples.empty() && now - s.samples.front().first > seconds(10)) s.samples.pop_front();
    if (delivered_bps >= 0.8 * s.target) s.multiplier = std::min(s.multiplier * 1.15, kTargetMax / std::max(base, 1.0));
  }
  s.previous_base = base;
  double peak = 0;
  for (const auto& sample : s.samples) peak = std::max(peak, sample.second);
  const double ceiling = std::max(2 * peak, kTargetStart);
  s.target = std::clamp(std::min(base * s.multiplier, ceiling), kTargetMin, kTargetMax);
  return s.target;
}

}  // namespace quelt::rtc
