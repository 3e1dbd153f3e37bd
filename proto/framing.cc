#include "proto/framing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quelt {
namespace {

void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_f32(uint8_t* p, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  put_u32(p, bits);
}
uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get_u32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint64_t get_u64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
float get_f32(const uint8_t* p) {
  uint32_t bits = get_u32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace

void proto_fragment_header_write(const FragmentHeader& h, std::span<uint8_t> out) {
  uint8_t* p = out.data();
  p[0] = kind_byte(DatagramKind::kVideoFragment);
  p[1] = static_cast<uint8_t>((h.flags & 0x0F) | ((h.stream & 0x0F) << 4));
  put_u16(p + 2, h.index);
  put_u16(p + 4, h.count);
  put_u16(p + 6, h.checksum);
  put_u32(p + 8, h.sequence);
  put_u64(p + 12, h.timestamp);
}

std::optional<FragmentHeader> proto_fragment_header_read(ByteView d) {
  if (d.size() < kFragmentHeaderSize || d[0] != kind_byte(DatagramKind::kVideoFragment)) {
    return std::nullopt;
  }
  FragmentHeader h;
  h.flags = d[1] & 0x0F;
  h.stream = d[1] >> 4;
  h.index = get_u16(&d[2]);
  h.count = get_u16(&d[4]);
  h.checksum = get_u16(&d[6]);
  h.sequence = get_u32(&d[8]);
  h.timestamp = get_u64(&d[12]);
  return h;
}

Result<std::vector<Bytes>> proto_fragment_frame(ByteView frame, uint8_t stream, uint32_t sequence, uint8_t flags,
                                                uint64_t timestamp, size_t max_datagram) {
  if (max_datagram <= kFragmentHeaderSize) {
    return make_error("maximum datagram size too small to fragment");
  }
  const size_t per = max_datagram - kFragmentHeaderSize;
  const size_t count = frame.empty() ? 1 : (frame.size() + per - 1) / per;
  if (count > kMaxFragments) return make_error(kFrameTooLargeText);

  FragmentHeader h;
  h.flags = flags;
  h.stream = stream;
  h.count = static_cast<uint16_t>(count);
  h.checksum = fletcher16(frame);
  h.sequence = sequence;
  h.timestamp = timestamp;

  std::vector<Bytes> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t start = i * per;
    const size_t len = std::min(per, frame.size() - std::min(start, frame.size()));
    // Reserve then append, so the payload is written once and never zero-filled first.
    Bytes d;
    d.reserve(kFragmentHeaderSize + len);
    d.resize(kFragmentHeaderSize);
    h.index = static_cast<uint16_t>(i);
    proto_fragment_header_write(h, d);
    d.insert(d.end(), frame.data() + start, frame.data() + start + len);
    out.push_back(std::move(d));
  }
  return out;
}

Bytes proto_retransmit_request_build(uint8_t stream, uint32_t sequence, std::span<const uint16_t> indices) {
  const size_t n = std::min(indices.size(), kMaxFragments);
  Bytes out(kRetransmitFixedSize + 2 * n);
  out[0] = kind_byte(DatagramKind::kRetransmit);
  out[1] = stream;
  put_u16(&out[2], static_cast<uint16_t>(n));
  put_u32(&out[4], sequence);
  for (size_t i = 0; i < n; ++i) put_u16(&out[8 + 2 * i], indices[i]);
  return out;
}

std::optional<RetransmitRequest> proto_retransmit_request_parse(ByteView d) {
  if (d.size() < kRetransmitFixedSize || d[0] != kind_byte(DatagramKind::kRetransmit)) {
    return std::nullopt;
  }
  const size_t n = get_u16(&d[2]);
  if (d.size() < kRetransmitFixedSize + 2 * n) return std::nullopt;
  RetransmitRequest r;
  r.stream = d[1];
  r.sequence = get_u32(&d[4]);
  r.indices.reserve(n);
  for (size_t i = 0; i < n; ++i) r.indices.push_back(get_u16(&d[8 + 2 * i]));
  return r;
}

Bytes proto_packet_header(DatagramKind type, uint32_t sequence, uint64_t timestamp, uint8_t channels,
                          size_t payload_len) {
  Bytes out;
  out.reserve(kPacketHeaderSize + payload_len);
  out.resize(kPacketHeaderSize);
  out[0] = kind_byte(type);
  out[1] = channels;
  put_u32(&out[4], sequence);
  put_u64(&out[8], timestamp);
  return out;
}

std::optional<PacketHeader> proto_packet_header_read(ByteView d) {
  if (d.size() < kPacketHeaderSize) return std::nullopt;
  PacketHeader h;
  h.type = d[0];
  h.channels = d[1];
  h.sequence = get_u32(&d[4]);
  h.timestamp = get_u64(&d[8]);
  return h;
}

// ---- the pointer ----

std::array<uint8_t, kPointerDatagramSize> proto_pointer_write(const PointerDatagram& p) {
  std::array<uint8_t, kPointerDatagramSize> out{};
  out[0] = kind_byte(DatagramKind::kPointer);
  out[1] = p.display;
  out[2] = p.flags;
  put_u32(&out[4], p.shape_serial);
  put_f32(&out[8], p.x);
  put_f32(&out[12], p.y);
  return out;
}

std::optional<PointerDatagram> proto_pointer_read(ByteView d) {
  if (d.size() < kPointerDatagramSize || d[0] != kind_byte(DatagramKind::kPointer)) return std::nullopt;
  return PointerDatagram{d[1], d[2], get_u32(&d[4]), get_f32(&d[8]), get_f32(&d[12])};
}

// ---- input records ----

InputRecord proto_input_encode(const InputEvent& event) {
  InputRecord r{};
  uint8_t* p = r.data();
  std::visit(
      [p](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, MouseMove>) {
          p[0] = kind_byte(InputKind::kMouseMove);
          p[1] = e.stream;
          put_f32(p + 4, e.x);
          put_f32(p + 8, e.y);
        } else if constexpr (std::is_same_v<E, MouseDown>) {
          p[0] = kind_byte(InputKind::kMouseDown);
          p[1] = e.button;
        } else if constexpr (std::is_same_v<E, MouseUp>) {
          p[0] = kind_byte(InputKind::kMouseUp);
          p[1] = e.button;
        } else if constexpr (std::is_same_v<E, Scroll>) {
          p[0] = kind_byte(InputKind::kScroll);
          put_f32(p + 4, e.dx);
          put_f32(p + 8, e.dy);
        } else if constexpr (std::is_same_v<E, KeyDown>) {
          p[0] = kind_byte(InputKind::kKeyDown);
          put_u16(p + 2, e.keycode);
        } else if constexpr (std::is_same_v<E, KeyUp>) {
          p[0] = kind_byte(InputKind::kKeyUp);
          put_u16(p + 2, e.keycode);
        } else if constexpr (std::is_same_v<E, Gamepad>) {
          const uint8_t kind = std::min(e.kind, gamepad_kind::kConnection);
          p[0] = static_cast<uint8_t>(kind_byte(InputKind::kGamepadButton) + kind);
          p[1] = e.pad;
          put_u16(p + 2, e.index);
          put_f32(p + 4, e.value);
        } else if constexpr (std::is_same_v<E, MouseMoveBy>) {
          p[0] = kind_byte(InputKind::kMouseMoveBy);
          put_f32(p + 4, e.dx);
          put_f32(p + 8, e.dy);
        } else if constexpr (std::is_same_v<E, Pen>) {
          p[0] = kind_byte(InputKind::kPen);
          p[1] = e.near ? 1 : 0;
          p[2] = static_cast<uint8_t>(e.tilt_x);
          p[3] = static_cast<uint8_t>(e.tilt_y);
          put_f32(p + 4, e.pressure);
          put_f32(p + 8, e.twist);
        } else if constexpr (std::is_same_v<E, Text>) {
          const uint8_t len = std::min<uint8_t>(e.len, kTextPieceMax);
          p[0] = kind_byte(InputKind::kText);
          p[1] = static_cast<uint8_t>(len | (e.last ? 0x80 : 0));
          std::memcpy(p + 2, e.bytes.data(), kTextPieceMax);
        }
      },
      event);
  return r;
}

std::optional<InputEvent> proto_input_decode(std::span<const uint8_t, kInputRecordSize> r) {
  const uint8_t* p = r.data();
  switch (static_cast<InputKind>(p[0])) {
    case InputKind::kMouseMove: return MouseMove{get_f32(p + 4), get_f32(p + 8), p[1]};
    case InputKind::kMouseDown: return MouseDown{p[1]};
    case InputKind::kMouseUp: return MouseUp{p[1]};
    case InputKind::kScroll: return Scroll{get_f32(p + 4), get_f32(p + 8)};
    case InputKind::kKeyDown: return KeyDown{get_u16(p + 2)};
    case InputKind::kKeyUp: return KeyUp{get_u16(p + 2)};
    case InputKind::kGamepadButton:
    case InputKind::kGamepadAxis:
    case InputKind::kGamepadConnection:
      return Gamepad{p[1], static_cast<uint8_t>(p[0] - kind_byte(InputKind::kGamepadButton)), get_u16(p + 2),
                     get_f32(p + 4)};
    case InputKind::kMouseMoveBy: return MouseMoveBy{get_f32(p + 4), get_f32(p + 8)};
    case InputKind::kPen: {
      float pressure = get_f32(p + 4);
      // NaN compares false both ways; treat it as no pressure.
      if (!(pressure >= 0.0f)) pressure = 0.0f;
      if (pressure > 1.0f) pressure = 1.0f;
      return Pen{p[1] != 0, pressure, static_cast<int8_t>(p[2]), static_cast<int8_t>(p[3]), get_f32(p + 8)};
    }
    case InputKind::kText: {
      Text t;
      t.len = p[1] & 0x7F;
      t.last = (p[1] & 0x80) != 0;
      if (t.len > kTextPieceMax) return std::nullopt;
      std::memcpy(t.bytes.data(), p + 2, kTextPieceMax);
      return t;
    }
    default: return std::nullopt;
  }
}

std::vector<InputEvent> InputRecordReader::feed(ByteView chunk) {
  std::vector<InputEvent> events;
  size_t i = 0;
  if (pending_len_) {
    const size_t take = std::min(kInputRecordSize - pending_len_, chunk.size());
    std::memcpy(pending_.data() + pending_len_, chunk.data(), take);
    pending_len_ += take;
    i = take;
    if (pending_len_ < kInputRecordSize) return events;
    if (auto e = proto_input_decode(pending_)) events.push_back(*e);
    pending_len_ = 0;
  }
  for (; i + kInputRecordSize <= chunk.size(); i += kInputRecordSize) {
    if (auto e = proto_input_decode(std::span<const uint8_t, kInputRecordSize>(chunk.data() + i, kInputRecordSize))) {
      events.push_back(*e);
    }
  }
  if (i < chunk.size()) {
    pending_len_ = chunk.size() - i;
    std::memcpy(pending_.data(), chunk.data() + i, pending_len_);
  }
  return events;
}

// ---- text ----

namespace {
// Length of the UTF-8 sequence that starts with `lead`; 1 for a stray byte,
// so malformed input still advances and never splits oddly past its end.
size_t utf8_char_len(uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}
}  // namespace

bool utf8_valid(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  size_t i = 0, n = s.size();
  while (i < n) {
    uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::vector<Text> proto_text_split(std::string_view text) {
  std::vector<Text> out;
  out.reserve(text.size() / kTextPieceMax + 1);
  Text piece;
  size_t message_len = 0;
  size_t i = 0;
  while (i < text.size()) {
    const size_t clen = std::min(utf8_char_len(static_cast<uint8_t>(text[i])), text.size() - i);
    std::memcpy(piece.bytes.data() + piece.len, text.data() + i, clen);
    piece.len = static_cast<uint8_t>(piece.len + clen);
    message_len += clen;
    i += clen;

    bool has_next = i < text.size();
    size_t next_len = has_next ? std::min(utf8_char_len(static_cast<uint8_t>(text[i])), text.size() - i) : 0;
    bool message_full = has_next && message_len + next_len > kTextMessageMax;
    bool emit = !has_next || piece.len + next_len > kTextPieceMax || message_full;
    if (emit) {
      piece.last = !has_next || message_full;
      out.push_back(piece);
      if (piece.last) message_len = 0;
      piece = Text{};
    }
  }
  return out;
}

std::optional<std::string> proto_text_join(TextJoinState& state, const InputEvent& event) {
  const Text* t = std::get_if<Text>(&event);
  if (!t) return std::nullopt;
  const size_t n = std::min<size_t>(t->len, kTextPieceMax);
  if (state.buffer.size() + n > kTextMessageMax) {
    state.overflow = true;
    state.buffer.clear();
  } else if (!state.overflow) {
    state.buffer.append(reinterpret_cast<const char*>(t->bytes.data()), n);
  }
  if (!t->last) return std::nullopt;
  std::string text = std::move(state.buffer);
  const bool overflowed = state.overflow;
  state = TextJoinState{};
  if (overflowed || text.empty() || !utf8_valid(text)) return std::nullopt;
  return text;
}

}  // namespace quelt
