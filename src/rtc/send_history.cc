#include "rtc/send_history.h"

namespace quelt::rtc {

int64_t SendHistory::unwrap(uint16_t s) const {
  if (!last_) return s;
  const int16_t diff = int16_t(uint16_t(s - uint16_t(*last_)));
  return *last_ + diff;
}

void SendHistory::add(uint16_t transport_sequence, Instant sent, uint32_t size) {
  const int64_t seq = unwrap(transport_sequence);
  if (!last_ || seq > *last_) last_ = seq;
  Entry& e = ring_[size_t(uint64_t(seq) % kSize)];
  e.sequence = seq;
  e.send_us = to_us(sent.time_since_epoch());
  e.size = size;
}

std::vector<PacketResult> SendHistory::results(const TransportFeedback& fb) const {
  std::vector<PacketResult> out;
  out.reserve(fb.statuses.size());
  for (const auto& s : fb.statuses) {
    const int64_t seq = unwrap(s.sequence);
    const Entry& e = ring_[size_t(uint64_t(seq) % kSize)];
    if (e.sequence != seq) continue;
    PacketResult r;
    r.send_us = e.send_us;
    r.size = e.size;
    if (s.received) r.arrival_us = s.arrival_us;
    out.push_back(r);
  }
  return out;
}

}  // namespace quelt::rtc
