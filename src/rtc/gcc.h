// The base send-side bandwidth estimate, after draft-ietf-rmcat-gcc-02:
// a delay-based controller (packet groups, a Kalman filter of the one-way
// delay's growth, an over-use detector with an adaptive threshold, and the
// increase / hold / decrease rate controller) and a loss-based one, the
// estimate being the smaller of the two within fixed bounds. Fed with the
// per-packet results of transport-wide feedback and with receiver reports.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "rtc/clock.h"

namespace quelt::rtc {

// One of our packets as the feedback reports it.
struct PacketResult {
  int64_t send_us = 0;                // our clock
  std::optional<int64_t> arrival_us;  // the receiver's clock; none when lost
  uint32_t size = 0;                  // bytes
};

enum class BandwidthUsage { kNormal, kOverusing, kUnderusing };

// The filter and detector of the delay-based half, apart so tests can drive
// them with made-up delay variations.
class OveruseDetector {
 public:
  // One group against the last: the growth of the one-way delay (ms), the
  // gap between the groups' sends (ms) and the arrival time (ms).
  BandwidthUsage update(double delay_variation_ms, double send_gap_ms, double arrival_ms);
  double estimate_ms() const { return m_; }
  double threshold_ms() const { return threshold_; }

 private:
  // Kalman filter state
  double m_ = 0, e_ = 0.1, var_ = 1;
  std::deque<double> send_rates_;  // 1 / send gap of the last groups, for f_max
  // detector
  double threshold_ = 12.5;
  std::optional<double> last_arrival_ms_;
  double overuse_ms_ = 0;
  int overuse_count_ = 0;
  double prev_t_ = 0;
  int deltas_ = 0;
  BandwidthUsage state_ = BandwidthUsage::kNormal;
};

class SendSideEstimator {
 public:
  SendSideEstimator(double start_bps, double min_bps, double max_bps);

  // A transport-wide feedback's packets, in sequence order.
  void on_packet_results(std::span<const PacketResult> results, Instant now);
  // A receiver report's loss fraction (of 256) for our media.
  void on_loss_fraction(uint8_t fraction_lost, Instant now);
  void on_rtt(double rtt_ms) { rtt_ms_ = rtt_ms; }

  double estimate() const;
  double delay_based() const { return delay_bps_; }
  double loss_based() const { return loss_bps_; }
  std::optional<double> received_rate() const { return received_bps_; }
  BandwidthUsage usage() const { return usage_; }

 private:
  struct Group {
    int64_t first_send_us = 0, last_send_us = 0, last_arrival_us = 0;
    uint64_t bytes = 0;
  };
  enum class RateState { kHold, kIncrease, kDecrease };
  void add_to_groups(const PacketResult& p, Instant now);
  void on_group(const Group& g, Instant now);
  void update_rate(Instant now);
  double clamp(double bps) const;

  double min_, max_;
  double delay_bps_, loss_bps_;
  double rtt_ms_ = 100;
  OveruseDetector detector_;
  BandwidthUsage usage_ = BandwidthUsage::kNormal;
  RateState rate_state_ = RateState::kIncrease;
  std::optional<Group> current_, previous_;
  std::optional<Instant> last_rate_update_;
  // received bytes by arrival, for the 500 ms received rate
  std::deque<std::pair<int64_t, uint32_t>> arrivals_;
  std::optional<double> received_bps_;
  // average and variance of the received rate at decreases, for convergence
  std::optional<double> avg_max_bps_;
  double var_max_ = 0.4;
};

}  // namespace quelt::rtc
