// The data channel establishment protocol (RFC 8832) and the payload
// protocol identifiers of WebRTC data channels (RFC 8831).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quelt::rtc {

inline constexpr uint32_t kPpidDcep = 50, kPpidString = 51, kPpidBinary = 53, kPpidStringEmpty = 56,
                          kPpidBinaryEmpty = 57;
inline constexpr uint8_t kDcepOpen = 0x03, kDcepAck = 0x02;
// Label and protocol are each at most this long (they are 16-bit lengths on
// the wire; browsers allow 65,535 bytes, which a peer doesn't need).
inline constexpr size_t kDcepMaxText = 1024;

struct ChannelOptions {
  bool ordered = true;
  std::optional<uint16_t> max_retransmits;
  std::optional<uint16_t> max_packet_lifetime_ms;
  std::string protocol;
  uint16_t priority = 256;
  bool operator==(const ChannelOptions&) const = default;
};

struct DcepOpen {
  std::string label;
  ChannelOptions options;
  bool operator==(const DcepOpen&) const = default;
};

// A DATA_CHANNEL_OPEN, with every length checked; nothing otherwise.
std::optional<DcepOpen> dcep_read_open(std::span<const uint8_t> message);
bool dcep_is_ack(std::span<const uint8_t> message);

std::vector<uint8_t> dcep_write_open(const DcepOpen& open);
std::vector<uint8_t> dcep_write_ack();

}  // namespace quelt::rtc
