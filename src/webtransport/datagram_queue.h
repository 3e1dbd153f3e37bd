// The datagrams one connection sends. Any thread posts one under the queue's
// lock; the connection's strand takes a burst at once into the queue its send
// loop drains, and the buffers of sent datagrams are kept for the next ones,
// so that bursts allocate nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "webtransport/conn_state.h"

namespace quelt::wt {

class DatagramQueue {
 public:
  // Datagrams a session may have queued; the sender is refused past that.
  static constexpr size_t kCapacity = 1024;
  using Entry = std::pair<std::shared_ptr<SessionState>, std::vector<uint8_t>>;

  // Any thread: queues one datagram with its session's prefix (the caller
  // counted it in dgram_queued). True when the strand must be asked to take
  // the queue: one hop for a burst, not one per datagram.
  bool post(const std::shared_ptr<SessionState>& ss, std::span<const uint8_t> payload);
  // A datagram went out at once in the current step of some thread; the
  // rest of that step's datagrams wait for its end and go together. True
  // for the caller that opened the step.
  bool open_step() { return !step_open_.exchange(true); }
  void close_step() { step_open_ = false; }

  // On the strand. Moves what was posted into the send queue; datagrams of
  // a session or connection that ended are dropped.
  void take(bool conn_closed);
  bool empty() const { return out_.empty(); }
  size_t size() const { return out_.size(); }
  Entry& front() { return out_.front(); }
  // The front datagram is in a packet, or dropped: its buffer is kept.
  void pop_front() {
    out_.front().first->dgram_queued.fetch_sub(1);
    sent_.push_back(std::move(out_.front().second));
    out_.pop_front();
  }
  // After a send: the buffers of sent datagrams become spares.
  void recycle();
  // The connection ended: nothing more goes out.
  void drop_all();

 private:
  std::mutex mu_;
  std::vector<Entry> posted_;                // under mu_
  bool drain_pending_ = false;               // under mu_
  std::vector<std::vector<uint8_t>> spare_;  // under mu_
  std::atomic<bool> step_open_{false};
  std::vector<Entry> taken_;
  std::deque<Entry> out_;
  std::vector<std::vector<uint8_t>> sent_;
};

}  // namespace quelt::wt
