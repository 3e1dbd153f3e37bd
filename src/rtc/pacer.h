// The pacer of a peer's RTP: a leaky bucket that lets packets out at the
// pacing rate (twice the target) with a burst of at most the starting
// budget, retransmissions ahead of new media, and a bounded queue.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "rtc/clock.h"
#include "rtc/packet.h"

namespace quelt::rtc {

struct PacerSettings {
  double rate_bps = 10'000'000;
  double budget_bits = 1'000'000;  // at the start, and the most it refills to
  size_t max_queue = 4096;
};

class Pacer {
 public:
  Pacer(PacerSettings s, Instant now);

  void set_rate(double bps) { rate_ = bps; }
  double rate() const { return rate_; }
  // Queues a packet; false when the queue is full and the packet was dropped.
  bool push(OutPacket p, bool retransmission);
  // Whether a retransmission of `bits` may still be queued: together, queued
  // retransmissions never exceed the burst budget, so a storm of requests
  // costs no more than one burst.
  bool retransmission_room(size_t bits) const { return double(queued_rtx_bits_ + bits) <= max_budget_; }

  // Lets out what the budget allows now, in order, through `send`.
  template <class Send>
  void drain(Instant now, Send&& send) {
    refill(now);
    while (budget_ > 0) {
      auto p = pop();
      if (!p) break;
      budget_ -= double(p->size()) * 8;
      send(std::move(*p));
    }
  }

  size_t queued() const { return queue_.size() + rtx_.size(); }
  uint64_t dropped() const { return dropped_; }
  double budget() const { return budget_; }

 private:
  void refill(Instant now);
  std::optional<OutPacket> pop();

  double rate_;
  double budget_, max_budget_;
  size_t max_queue_;
  Instant last_;
  std::deque<OutPacket> queue_, rtx_;
  uint64_t queued_rtx_bits_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace quelt::rtc
