// Small pieces shared by the files of one connection's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "webtransport/conn.h"

namespace quelt::wt {

inline constexpr size_t kCidLen = 18;
inline constexpr size_t kMaxUdpPayload = 1452;
// A stream frame of a short ignored frame on our control stream: type,
// stream id, offset, length and its two bytes.
inline constexpr size_t kAnchorRoom = 1 + 1 + 4 + 1 + 2;

inline bool is_bidi(int64_t id) { return (id & 0x2) == 0; }
inline bool is_local(int64_t id, Role role) { return ((id & 0x1) == 1) == (role == Role::server); }

// Drops the bytes already read from a stream's receive buffer once they are
// all read, or once they are most of a large buffer.
inline void compact(StreamState& s) {
  if (s.rpos == s.rbuf.size()) {
    s.rbuf.clear();
    s.rpos = 0;
  } else if (s.rpos > 4096 && s.rpos * 2 > s.rbuf.size()) {
    s.rbuf.erase(s.rbuf.begin(), s.rbuf.begin() + static_cast<std::ptrdiff_t>(s.rpos));
    s.rpos = 0;
  }
}

// Takes a varint from the unread part of the buffer; `used` counts the bytes.
inline std::optional<uint64_t> take_varint(StreamState& s, size_t& used) {
  auto v = varint_read(std::span<const uint8_t>(s.rbuf).subspan(s.rpos));
  if (!v) return std::nullopt;
  s.rpos += v->size;
  used += v->size;
  return v->value;
}

}  // namespace quelt::wt
