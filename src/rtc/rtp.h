// RTP packets (RFC 3550) with one-byte header extensions (RFC 8285): the
// header writer the send path uses and a reader that checks every length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quelt::rtc {

inline constexpr size_t kRtpHeaderSize = 12;
// The header extensions our packets carry (ids come from the offer).
inline constexpr std::string_view kExtMid = "urn:ietf:params:rtp-hdrext:sdes:mid";
inline constexpr std::string_view kExtTransportCc =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
// The receiver's playout delay bounds, both 0 on our packets: a desktop is
// interactive, so the browser shows each picture as soon as it is decoded.
inline constexpr std::string_view kExtPlayoutDelay = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";

struct RtpHeader {
  uint8_t payload_type = 0;
  bool marker = false;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
};

// Where the extensions of our packets go: 0 leaves one out.
struct RtpExtensionIds {
  uint8_t mid = 0;
  uint8_t transport_cc = 0;
  uint8_t playout_delay = 0;
};

// The playout-delay extension's bounds, in units of 10 ms.
struct PlayoutDelay {
  uint16_t min = 0, max = 0;
};

// Appends the header and the extension block (the MID text, a playout
// delay of 0 to 0, and two bytes for the transport-wide sequence number that
// the send path fills in);
// returns the offset of those two bytes, 0 when there are none.
size_t rtp_write_header(std::vector<uint8_t>& out, const RtpHeader& h, const RtpExtensionIds& ids,
                        std::string_view mid);

inline void put_u16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void put_u32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline uint16_t get_u16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t get_u24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline uint32_t get_u32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct RtpView {
  RtpHeader header;
  std::span<const uint8_t> payload;  // without padding
  std::optional<uint16_t> transport_sequence;
  std::string_view mid;
  std::optional<PlayoutDelay> playout_delay;
};

// A packet read with every length checked; nothing for anything that isn't
// a whole RTP packet. `ids` names the extensions to pick out.
std::optional<RtpView> rtp_read(std::span<const uint8_t> packet, const RtpExtensionIds& ids = {});

}  // namespace quelt::rtc
