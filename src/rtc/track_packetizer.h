// One outgoing video track's RTP numbering: an H.264 access unit becomes
// packets with the track's SSRC, running sequence numbers, one timestamp
// per picture (its capture time at 90 kHz: the first picture's timestamp
// advanced by the gaps between captures), the marker on
// the last packet, and the MID, transport-wide and playout-delay extensions.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "rtc/packet.h"

namespace quelt::rtc {

// Whole RTP packets stay within this size, leaving room for SRTP and for
// the two bytes RTX adds.
inline constexpr size_t kMaxRtpPacket = 1200;

class TrackPacketizer {
 public:
  TrackPacketizer(uint32_t ssrc, uint16_t first_sequence, uint32_t first_timestamp, RtpExtensionIds ids,
                  std::string mid);
  void set_extensions(RtpExtensionIds ids, std::string mid);

  // `since_previous`: the time since the previous picture's capture
  // (ignored for the first).
  std::vector<OutPacket> packetize(std::span<const uint8_t> access_unit, std::chrono::microseconds since_previous,
                                   uint8_t payload_type);

  uint32_t ssrc() const { return ssrc_; }
  uint16_t next_sequence() const { return sequence_; }

 private:
  uint32_t ssrc_;
  uint16_t sequence_;
  uint32_t first_timestamp_;
  uint64_t elapsed_us_ = 0;  // summed gaps, so rounding never adds up
  bool started_ = false;
  RtpExtensionIds ids_;
  std::string mid_;
};

}  // namespace quelt::rtc
