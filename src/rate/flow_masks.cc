#include "rate/flow_masks.h"

namespace quelt::rate {

using namespace std::chrono_literals;

FlowMaskBoard::FlowMaskBoard(std::atomic<uint8_t>* blocked_union, std::atomic<uint8_t>* recent_union)
    : blocked_(blocked_union ? blocked_union : &own_blocked_), recent_(recent_union ? recent_union : &own_recent_) {}

void FlowMaskBoard::flow_set_session_masks(uint64_t session, uint8_t blocked, uint8_t recent) {
  std::lock_guard lock(mu_);
  if (blocked == 0 && recent == 0) {
    map_.erase(session);
  } else {
    map_[session] = {blocked, recent};
  }
  uint8_t b = 0, r = 0;
  for (const auto& [_, masks] : map_) {
    b |= masks.first;
    r |= masks.second;
  }
  blocked_->store(b, std::memory_order_relaxed);
  recent_->store(r, std::memory_order_relaxed);
}

size_t FlowMaskBoard::sessions() const {
  std::lock_guard lock(mu_);
  return map_.size();
}

SessionMasks::SessionMasks(SessionMasks&& o) noexcept
    : board_(o.board_), session_(o.session_), blocked_(o.blocked_), recent_(o.recent_) {
  o.blocked_ = o.recent_ = 0;
}

SessionMasks& SessionMasks::operator=(SessionMasks&& o) noexcept {
  if (this != &o) {
    withdraw();
    board_ = o.board_;
    session_ = o.session_;
    blocked_ = o.blocked_;
    recent_ = o.recent_;
    o.blocked_ = o.recent_ = 0;
  }
  return *this;
}

void SessionMasks::withdraw() {
  if (blocked_ == 0 && recent_ == 0) return;
  blocked_ = recent_ = 0;
  board_->flow_set_session_masks(session_, 0, 0);
}

bool flow_update_display_masks(SessionMasks& masks, FlowEstimator& f, Instant now) {
  const bool blocked = flow_send_blocked(f, now);
  uint8_t blocked_mask = 0, recent_mask = 0;
  for (const auto& r : f.records) {
    if (blocked) blocked_mask |= flow_display_bit(r.display);
    if (now - r.sent_at < 1s) recent_mask |= flow_display_bit(r.display);
  }
  if (blocked_mask != masks.blocked_ || recent_mask != masks.recent_) {
    masks.blocked_ = blocked_mask;
    masks.recent_ = recent_mask;
    masks.board_->flow_set_session_masks(masks.session_, blocked_mask, recent_mask);
  }
  return blocked;
}

}  // namespace quelt::rate
