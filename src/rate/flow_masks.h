// Which displays' encoders must hold back, and which displays some viewer got
// a frame of lately: every video session publishes two display masks, and the
// board keeps their unions where the encoders read them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "rate/flow.h"

namespace quelt::rate {

class FlowMaskBoard {
 public:
  // The unions are published into the two given bytes (encoders read them
  // without a lock); with none given the board keeps its own.
  FlowMaskBoard(std::atomic<uint8_t>* blocked_union = nullptr, std::atomic<uint8_t>* recent_union = nullptr);
  FlowMaskBoard(const FlowMaskBoard&) = delete;
  FlowMaskBoard& operator=(const FlowMaskBoard&) = delete;

  // Two zero masks withdraw the session.
  void flow_set_session_masks(uint64_t session, uint8_t blocked, uint8_t recent);

  uint8_t blocked_union() const { return blocked_->load(std::memory_order_relaxed); }
  uint8_t recent_union() const { return recent_->load(std::memory_order_relaxed); }
  size_t sessions() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<uint64_t, std::pair<uint8_t, uint8_t>> map_;
  std::atomic<uint8_t> own_blocked_{0}, own_recent_{0};
  std::atomic<uint8_t>* blocked_;
  std::atomic<uint8_t>* recent_;
};

// One session's published masks; dropping it withdraws the session.
class SessionMasks {
 public:
  SessionMasks(FlowMaskBoard& board, uint64_t session) : board_(&board), session_(session) {}
  SessionMasks(const SessionMasks&) = delete;
  SessionMasks& operator=(const SessionMasks&) = delete;
  SessionMasks(SessionMasks&& o) noexcept;
  SessionMasks& operator=(SessionMasks&& o) noexcept;
  ~SessionMasks() { withdraw(); }

  void withdraw();
  uint64_t session() const { return session_; }
  uint8_t blocked() const { return blocked_; }
  uint8_t recent() const { return recent_; }

 private:
  friend bool flow_update_display_masks(SessionMasks&, FlowEstimator&, Instant);
  FlowMaskBoard* board_;
  uint64_t session_;
  uint8_t blocked_ = 0;
  uint8_t recent_ = 0;
};

// Recomputes the session's masks and publishes them when they changed;
// returns the blocked decision.
bool flow_update_display_masks(SessionMasks& masks, FlowEstimator& f, Instant now);

}  // namespace quelt::rate
