#include "rate/retransmit.h"

namespace quelt::rate {

void retransmit_store_insert(RetransmitStore& store, uint8_t channel, uint32_t frame_id,
                             std::vector<Datagram> datagrams, Instant now) {
  uint64_t total = 0;
  for (const auto& d : datagrams) total += d.size();
  StoredFrame frame;
  frame.last_resent.resize(datagrams.size());
  frame.datagrams = std::move(datagrams);
  frame.stored_at = now;
  frame.channel = channel;
  frame.total_bytes = total;
  frame.frame_id = frame_id;
  store.frames.push_back(std::move(frame));
  store.stored_bytes += total;
  while (!store.frames.empty() &&
         (store.stored_bytes > kRetransmitMaxBytes || now - store.frames.front().stored_at > kRetransmitMaxAge)) {
    store.stored_bytes -= store.frames.front().total_bytes;
    store.frames.pop_front();
  }
}

std::optional<std::vector<Datagram>> retransmit_find(RetransmitStore& store, uint8_t channel, uint32_t frame_id,
                                                     std::span<const uint16_t> indices, Instant now) {
  if (channel > kRetransmitMaxChannel) return std::nullopt;
  if (!store.budget_window_start || now - *store.budget_window_start >= std::chrono::seconds(1)) {
    store.budget_window_start = now;
    store.budget = kRetransmitBudget;
  }
  StoredFrame* frame = nullptr;
  for (auto it = store.frames.rbegin(); it != store.frames.rend(); ++it) {
    if (it->channel == channel && it->frame_id == frame_id) {
      frame = &*it;
      break;
    }
  }
  if (!frame) return std::nullopt;

  std::vector<Datagram> out;
  auto serve = [&](size_t index) {
    if (index >= frame->datagrams.size()) return;
    auto& last = frame->last_resent[index];
    if (last && now - *last < kRetransmitInterval) return;
    const Datagram& d = frame->datagrams[index];
    if (store.budget < d.size()) {
      ++store.refused_count;
      return;
    }
    store.budget -= d.size();
    ++store.resent_count;
    last = now;
    Datagram copy = d;
    if (copy.size() > 1) copy[1] |= kResentFlag;
    out.push_back(std::move(copy));
  };
  if (indices.empty()) {
    for (size_t i = 0; i < frame->datagrams.size(); ++i) serve(i);
  } else {
    for (uint16_t i : indices) serve(i);
  }
  return out;
}

}  // namespace quelt::rate
