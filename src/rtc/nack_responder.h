// The NACK responder: the last 4,096 packets sent on each track, resent on
// the track's RTX stream (RFC 4588: the original sequence number, then the
// original payload) when the browser asks for them. A packet is resent at
// most once per 100 ms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "rtc/clock.h"
#include "rtc/packet.h"

namespace quelt::rtc {

inline constexpr size_t kRtxHistory = 4096;

class RtxHistory {
 public:
  void store(const OutPacket& p);
  const OutPacket* find(uint16_t sequence) const;
  // Whether the packet may be resent now (and notes that it is).
  bool may_resend(uint16_t sequence, Instant now);

 private:
  struct Entry {
    OutPacket packet;
    std::optional<Instant> resent;
  };
  std::array<Entry, kRtxHistory> ring_{};
};

// How a track's packets are resent.
struct RtxStream {
  uint32_t ssrc = 0;
  uint16_t next_sequence = 0;
  RtpExtensionIds ids;
  std::string mid;
};

// The RTX packet for `original`; the payload type is the one associated
// with the original's.
OutPacket rtx_build(const OutPacket& original, RtxStream& rtx, uint8_t rtx_payload_type);

}  // namespace quelt::rtc
