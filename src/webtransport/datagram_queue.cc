#include "webtransport/datagram_queue.h"

#include "webtransport/wire.h"

namespace quelt::wt {

bool DatagramQueue::post(const std::shared_ptr<SessionState>& ss, std::span<const uint8_t> payload) {
  std::vector<uint8_t> d;
  {
    std::lock_guard lock(mu_);
    if (!spare_.empty()) {
      d = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  d.clear();
  d.reserve(8 + payload.size());  // a new buffer: one allocation, not two
  varint_append(d, static_cast<uint64_t>(ss->id / 4));
  d.insert(d.end(), payload.begin(), payload.end());
  std::lock_guard lock(mu_);
  posted_.emplace_back(ss, std::move(d));
  const bool ask = !drain_pending_;
  drain_pending_ = true;
  return ask;
}

void DatagramQueue::take(bool conn_closed) {
  {
    std::lock_guard lock(mu_);
    taken_.swap(posted_);
    drain_pending_ = false;
  }
  for (auto& [ss, bytes] : taken_) {
    if (ss->closed || conn_closed)
      ss->dgram_queued.fetch_sub(1);
    else
      out_.emplace_back(std::move(ss), std::move(bytes));
  }
  taken_.clear();
}

void DatagramQueue::recycle() {
  if (sent_.empty()) return;
  std::lock_guard lock(mu_);
  for (auto& b : sent_)
    if (spare_.size() < kCapacity) spare_.push_back(std::move(b));
  sent_.clear();
}

void DatagramQueue::drop_all() {
  for (auto& d : out_) d.first->dgram_queued.fetch_sub(1);
  out_.clear();
}

}  // namespace quelt::wt
