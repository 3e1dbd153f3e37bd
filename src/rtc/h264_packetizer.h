// H.264 in RTP, packetization mode 1 (RFC 6184): single NAL unit packets,
// STAP-A for runs of small units, FU-A for units larger than a packet. The
// plan refers to the access unit's bytes, so they are copied only once, into
// the packets themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quelt::rtc {

inline constexpr uint8_t kNalStapA = 24, kNalFuA = 28;

// One piece of a payload: up to three literal bytes (a STAP-A or FU-A header,
// a STAP-A unit's size), then bytes of the access unit.
struct PayloadPiece {
  std::array<uint8_t, 3> literal{};
  uint8_t literal_size = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

struct PacketPlan {
  std::vector<PayloadPiece> pieces;
  std::vector<size_t> ends;  // packet i holds pieces [ends[i-1], ends[i])
  size_t packets() const { return ends.size(); }
  size_t payload_size(size_t i) const;
  // Writes packet i's payload to `out`, which has room for payload_size(i).
  void write(size_t i, uint8_t* out) const;
};

// The packets for one Annex B access unit, each payload at most
// `max_payload` bytes (at least 3). Empty for a unit without NAL units.
PacketPlan h264_packetize(std::span<const uint8_t> access_unit, size_t max_payload);

// Puts RTP payloads back into Annex B access units (4-byte start codes).
// Feed payloads in sequence order; a gap in the sequence, a payload that
// doesn't parse or an unfinished FU-A loses the access unit it belongs to.
class H264Depacketizer {
 public:
  // A whole access unit when `marker` ends one.
  std::optional<std::vector<uint8_t>> push(std::span<const uint8_t> payload, uint16_t sequence, uint32_t timestamp,
                                           bool marker);
  uint64_t lost_units() const { return lost_units_; }

 private:
  void start_nal(std::span<const uint8_t> nal);
  void drop();
  std::vector<uint8_t> unit_;
  std::optional<uint16_t> last_sequence_;
  std::optional<uint32_t> timestamp_;
  bool in_fu_ = false;
  bool broken_ = false;
  uint64_t lost_units_ = 0;
};

}  // namespace quelt::rtc
