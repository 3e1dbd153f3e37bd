// Control-stream framing: each message is a 4-byte little-endian length
// followed by that many bytes of JSON text. Pure encode and decode; the
// session puts them on its stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt::messages {

inline constexpr size_t kControlFrameMax = 16'777'216;
// The body length at the front of a frame (4 bytes, little-endian).
inline uint32_t control_frame_length(const unsigned char* b) {
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// Appends the frame of `body` to `out`. A body above the limit is refused
// ("control message too large: {n}"): the peer would end the session.
Result<void> control_frame_encode(std::string_view body, std::string& out);

// One frame found at the front of a buffer.
struct ControlFrame {
  std::string_view body;
  size_t consumed = 0;  // header and body
};

// Looks for a whole frame at the front of `buffer`: the frame, nothing when
// more bytes are needed, or "control message too large: {n}" as soon as the
// length is known to be above the limit (the body is never waited for).
Result<std::optional<ControlFrame>> control_frame_decode(std::string_view buffer);

// Collects stream bytes and hands out whole frames.
class ControlFrameDecoder {
 public:
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next frame's body, or nothing until more bytes arrive.
  Result<std::optional<std::string>> next();
  // After next() gave nothing: the bytes still missing from the frame at the
  // front once its length is known; 0 while the length itself is incomplete.
  size_t missing() const;
  // At the end of the stream: "truncated control message" when part of a
  // frame (its length or its body) was left unfinished.
  Result<void> finish() const;

 private:
  std::string buffer_;
  size_t start_ = 0;
};

}  // namespace quelt::messages
