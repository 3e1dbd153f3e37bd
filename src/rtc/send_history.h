// What we sent, by transport-wide sequence number, for turning a browser's
// transport-wide feedback into per-packet results (send time, arrival,
// size). Holds the last 8,192 packets.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include "rtc/clock.h"
#include "rtc/gcc.h"
#include "rtc/twcc.h"

namespace quelt::rtc {

class SendHistory {
 public:
  static constexpr size_t kSize = 8192;
  void add(uint16_t transport_sequence, Instant sent, uint32_t size);
  // The feedback's statuses for packets we still know, in order.
  std::vector<PacketResult> results(const TransportFeedback& fb) const;

 private:
  struct Entry {
    int64_t sequence = INT64_MIN;  // unwrapped; none yet
    int64_t send_us = 0;
    uint32_t size = 0;
  };
  int64_t unwrap(uint16_t s) const;
  std::array<Entry, kSize> ring_{};
  std::optional<int64_t> last_;
};

}  // namespace quelt::rtc
