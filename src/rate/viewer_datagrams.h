// The small datagrams a viewer session reads and writes besides video
// fragments: frame acknowledgements, keyframe requests with their per-display
// rate limit, the 16-byte cursor datagram and the audio kind filter.
// Everything taken from a viewer's datagram is checked here before use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "proto/framing.h"
#include "rate/flow.h"

namespace quelt::rate {

using ByteSpan = std::span<const uint8_t>;

inline constexpr size_t kAckSize = 8;
inline constexpr size_t kCursorDatagramSize = kPointerDatagramSize;

struct FrameAck {
  uint8_t stream = 0;
  uint32_t sequence = 0;
  Clock::duration delay{};  // the viewer's time between receiving and acknowledging
};

// Kind 8, at least 8 bytes (more are ignored); nothing otherwise.
std::optional<FrameAck> ack_parse(ByteSpan datagram);
std::array<uint8_t, kAckSize> ack_build(uint8_t stream, uint32_t sequence, uint16_t delay_100us);

// Kind 4: the display asked for, or none for all displays; nothing when not a keyframe request.
std::optional<std::optional<uint8_t>> keyframe_request_parse(ByteSpan datagram);

// Passes on at most one keyframe request per 500 ms per slot: one slot for
// all displays, one each for displays 0-2, one shared by the rest.
class KeyframeGate {
 public:
  static size_t slot(std::optional<uint8_t> display);
  bool pass(std::optional<uint8_t> display, Instant now);

 private:
  std::array<std::optional<Instant>, 5> at_;
};

// The pointer as the cursor datagram carries it.
struct CursorDatagramFields {
  uint64_t mover = 0;  // session whose input moved the pointer lately, 0 for none
  float x = 0, y = 0;  // 0..1 within the display
  uint32_t shape_serial = 0;
  uint8_t display = 255;  // 255: on no display
  bool visible = false;
  bool in_video = false;
};

std::array<uint8_t, kCursorDatagramSize> cursor_datagram_build(const CursorDatagramFields& c, uint64_t session_id);

// Whether an audio packet goes to a viewer that takes packets of `kind`.
bool audio_packet_wanted(ByteSpan packet, AudioKind kind);

}  // namespace quelt::rate
