#include "rtc/gcc.h"

#include <algorithm>
#include <cmath>

namespace quelt::rtc {

namespace {

constexpr double kChi = 0.01;          // filter memory
constexpr double kQ = 1e-3;            // process noise
constexpr size_t kRateWindow = 60;     // groups kept for f_max
constexpr double kOveruseTimeMs = 10;  // over the threshold this long before over-use
constexpr double kKUp = 0.01, kKDown = 0.00018;
constexpr double kThresholdMin = 6, kThresholdMax = 600;
constexpr int64_t kBurstUs = 5'000;  // packets sent within 5 ms form a group
constexpr int64_t kReceivedWindowUs = 500'000;
constexpr double kBeta = 0.85;
constexpr double kEta = 1.08;
constexpr double kPacketBits = 1200 * 8;
constexpr auto kDecreaseGap = std::chrono::milliseconds(200);

}  // namespace

BandwidthUsage OveruseDetector::update(double d, double send_gap_ms, double arrival_ms) {
  if (send_gap_ms > 0) {
    send_rates_.push_back(1.0 / send_gap_ms);
    if (send_rates_.size() > kRateWindow) send_rates_.pop_front();
  }
  const double f_max = send_rates_.empty() ? 1.0 / 33.0 : *std::max_element(send_rates_.begin(), send_rates_.end());
  const double alpha = std::pow(1 - kChi, 30.0 / (1000.0 * f_max));
  // Kalman filter of the delay's growth per group.
  const double z = d - m_;
  const double z_clipped = std::min(std::abs(z), 3 * std::sqrt(var_));
  var_ = std::max(alpha * var_ + (1 - alpha) * z_clipped * z_clipped, 1.0);
  const double k = (e_ + kQ) / (var_ + e_ + kQ);
  m_ += z * k;
  e_ = (1 - k) * (e_ + kQ);

  const double dt = last_arrival_ms_ ? std::clamp(arrival_ms - *last_arrival_ms_, 0.0, 100.0) : 0.0;
  last_arrival_ms_ = arrival_ms;
  // The per-group growth is tiny against the threshold; it is compared
  // scaled by the number of groups seen (up to 60), so a steady growth
  // shows as over-use within a few groups.
  deltas_ = std::min(deltas_ + 1, 60);
  const double t = m_ * deltas_;
  if (t > threshold_) {
    overuse_ms_ += dt;
    ++overuse_count_;
    if (overuse_ms_ > kOveruseTimeMs && overuse_count_ > 1 && t >= prev_t_) state_ = BandwidthUsage::kOverusing;
  } else if (t < -threshold_) {
    overuse_ms_ = 0;
    overuse_count_ = 0;
    state_ = BandwidthUsage::kUnderusing;
  } else {
    overuse_ms_ = 0;
    overuse_count_ = 0;
    state_ = BandwidthUsage::kNormal;
  }
  prev_t_ = t;
  // The threshold follows the estimate, slowly down and faster up, but not
  // towards sudden spikes.
  const double abs_m = std::abs(t);
  if (abs_m - threshold_ <= 15) {
    const double gain = abs_m < threshold_ ? kKDown : kKUp;
    threshold_ = std::clamp(threshold_ + dt * gain * (abs_m - threshold_), kThresholdMin, kThresholdMax);
  }
  return state_;
}

SendSideEstimator::SendSideEstimator(double start_bps, double min_bps, double max_bps)
    : min_(min_bps), max_(std::max(min_bps, max_bps)) {
  delay_bps_ = loss_bps_ = clamp(start_bps);
}

double SendSideEstimator::clamp(double bps) const { return std::clamp(bps, min_, max_); }

double SendSideEstimator::estimate() const { return clamp(std::min(delay_bps_, loss_bps_)); }

void SendSideEstimator::on_packet_results(std::span<const PacketResult> results, Instant now) {
  size_t lost = 0, total = 0;
  for (const auto& p : results) {
    ++total;
    if (!p.arrival_us) {
      ++lost;
      continue;
    }
    arrivals_.emplace_back(*p.arrival_us, p.size);
    add_to_groups(p, now);
  }
  if (!arrivals_.empty()) {
    int64_t latest = arrivals_.back().first;
    for (const auto& a : arrivals_) latest = std::max(latest, a.first);
    while (!arrivals_.empty() && arrivals_.front().first <= latest - kReceivedWindowUs) arrivals_.pop_front();
    if (arrivals_.size() > 20'000) arrivals_.pop_front();
    uint64_t bytes = 0;
    for (const auto& a : arrivals_) bytes += a.second;
    received_bps_ = double(bytes) * 8.0 / (double(kReceivedWindowUs) / 1e6);
  }
  if (total >= 10) on_loss_fraction(uint8_t(std::min<size_t>(255, lost * 256 / total)), now);
}

void SendSideEstimator::add_to_groups(const PacketResult& p, Instant now) {
  const int64_t arrival = *p.arrival_us;
  if (current_ && p.send_us < current_->first_send_us) return;  // reordered by the sender
  if (current_ && p.send_us - current_->first_send_us <= kBurstUs) {
    current_->last_send_us = std::max(current_->last_send_us, p.send_us);
    current_->last_arrival_us = std::max(current_->last_arrival_us, arrival);
    current_->bytes += p.size;
    return;
  }
  if (current_) on_group(*current_, now);
  current_ = Group{p.send_us, p.send_us, arrival, p.size};
}

void SendSideEstimator::on_group(const Group& g, Instant now) {
  if (previous_) {
    const double send_gap = double(g.last_send_us - previous_->last_send_us) / 1000.0;
    const double arrival_gap = double(g.last_arrival_us - previous_->last_arrival_us) / 1000.0;
    usage_ = detector_.update(arrival_gap - send_gap, send_gap, double(g.last_arrival_us) / 1000.0);
    update_rate(now);
  }
  previous_ = g;
}

void SendSideEstimator::update_rate(Instant now) {
  switch (usage_) {
    case BandwidthUsage::kOverusing: rate_state_ = RateState::kDecrease; break;
    case BandwidthUsage::kUnderusing: rate_state_ = RateState::kHold; break;
    case BandwidthUsage::kNormal:
      rate_state_ = rate_state_ == RateState::kDecrease ? RateState::kHold : RateState::kIncrease;
      break;
  }
  const double dt = last_rate_update_ ? std::min(to_seconds(now - *last_rate_update_), 1.0) : 0.0;
  if (rate_state_ == RateState::kIncrease) {
    double next;
    const bool near = avg_max_bps_ && received_bps_ &&
                      std::abs(*received_bps_ - *avg_max_bps_) <= 3 * std::sqrt(var_max_ * *avg_max_bps_ * 1000);
    if (near) {
      const double response_s = (100 + rtt_ms_) / 1000.0;
      next = delay_bps_ + std::max(1000.0, 0.5 * std::min(dt / response_s, 1.0) * kPacketBits);
    } else {
      next = delay_bps_ * std::pow(kEta, dt);
    }
    // Don't climb far past what actually arrives.
    if (received_bps_) next = std::min(next, std::max(delay_bps_, 1.5 * *received_bps_ + 10'000));
    delay_bps_ = clamp(next);
    last_rate_update_ = now;
  } else if (rate_state_ == RateState::kDecrease) {
    if (!last_rate_update_ || now - *last_rate_update_ >= kDecreaseGap || dt == 0) {
      const double r = received_bps_.value_or(delay_bps_);
      if (avg_max_bps_) {
        // In kb/s, the variance normalised by the average.
        const double err = (*avg_max_bps_ - r) / 1000.0;
        var_max_ = std::clamp(0.95 * var_max_ + 0.05 * err * err / std::max(*avg_max_bps_ / 1000.0, 1.0), 0.4, 2.5);
        *avg_max_bps_ = 0.95 * *avg_max_bps_ + 0.05 * r;
      } else {
        avg_max_bps_ = r;
      }
      delay_bps_ = clamp(std::min(delay_bps_, kBeta * r));
      last_rate_update_ = now;
    }
  } else {
    last_rate_update_ = now;
  }
}

void SendSideEstimator::on_loss_fraction(uint8_t fraction_lost, Instant now) {
  (void)now;
  const double loss = fraction_lost / 256.0;
  if (loss > 0.10) {
    loss_bps_ = clamp(loss_bps_ * (1 - 0.5 * loss));
  } else if (loss < 0.02) {
    // Never far above the delay-based estimate, so a clean link doesn't
    // leave a stale high value behind for the next loss.
    loss_bps_ = clamp(std::min(loss_bps_ * 1.05, std::max(loss_bps_, delay_bps_ * 1.5)));
  }
}

}  // namespace quelt::rtc
