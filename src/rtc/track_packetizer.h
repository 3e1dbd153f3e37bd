// One outgoing video track's RTP numbering: an H.264 access unit becomes
// packets with the track's SSRC, running sequence numbers, one timestamp
// per picture (advanced by the sample's duration at 90 kHz), the marker on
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

  std::vector<OutPacket> packetize(std::span<const uint8_t> access_unit, std::chrono::microseconds duration,
                                   uint8_t payload_type);

  uint32_t ssrc() const { return ssrc_; }
  uint16_t next_sequence() const { return sequence_; }

 private:
  uint32_t ssrc_;
  uint16_t sequence_;
  uint32_t first_timestamp_;
  uint64_t elapsed_us_ = 0;  // summed durations, so rounding never adds up
  RtpExtensionIds ids_;
  std::string mid_;
};

}  // namespace quelt::rtc
