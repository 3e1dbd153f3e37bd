#include "rtc/pacer.h"

#include <algorithm>

namespace quelt::rtc {

Pacer::Pacer(PacerSettings s, Instant now)
    : rate_(s.rate_bps), budget_(s.budget_bits), max_budget_(s.budget_bits), max_queue_(s.max_queue), last_(now) {}

bool Pacer::push(OutPacket p, bool retransmission) {
  if (queued() >= max_queue_) {
    ++dropped_;
    return false;
  }
  if (retransmission) {
    queued_rtx_bits_ += p.size() * 8;
    rtx_.push_back(std::move(p));
  } else {
    queue_.push_back(std::move(p));
  }
  return true;
}

void Pacer::refill(Instant now) {
  if (now > last_) {
    budget_ = std::min(max_budget_, budget_ + rate_ * to_seconds(now - last_));
    last_ = now;
  }
}

std::optional<OutPacket> Pacer::pop() {
  if (!rtx_.empty()) {
    OutPacket p = std::move(rtx_.front());
    rtx_.pop_front();
    queued_rtx_bits_ -= std::min<uint64_t>(queued_rtx_bits_, p.size() * 8);
    return p;
  }
  if (queue_.empty()) return std::nullopt;
  OutPacket p = std::move(queue_.front());
  queue_.pop_front();
  return p;
}

}  // namespace quelt::rtc
