#include "rate/viewer_datagrams.h"

namespace quelt::rate {

namespace {

void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

std::optional<FrameAck> ack_parse(ByteSpan d) {
  if (d.size() < kAckSize || d[0] != kind_byte(DatagramKind::kFrameAck)) return std::nullopt;
  FrameAck a;
  a.stream = d[1];
  const uint32_t units = uint32_t(d[2]) | uint32_t(d[3]) << 8;
  a.delay = std::chrono::microseconds(100 * units);
  a.sequence = uint32_t(d[4]) | uint32_t(d[5]) << 8 | uint32_t(d[6]) << 16 | uint32_t(d[7]) << 24;
  return a;
}

std::array<uint8_t, kAckSize> ack_build(uint8_t stream, uint32_t sequence, uint16_t delay_100us) {
  std::array<uint8_t, kAckSize> out{kind_byte(DatagramKind::kFrameAck), stream, uint8_t(delay_100us),
                                    uint8_t(delay_100us >> 8)};
  put_u32(&out[4], sequence);
  return out;
}

std::optional<std::optional<uint8_t>> keyframe_request_parse(ByteSpan d) {
  if (d.empty() || d[0] != kind_byte(DatagramKind::kKeyframeRequest)) return std::nullopt;
  if (d.size() >= 2) return std::optional<uint8_t>(d[1]);
  return std::optional<uint8_t>();
}

size_t KeyframeGate::slot(std::optional<uint8_t> display) {
  if (!display) return 0;
  return *display <= 2 ? size_t(*display) + 1 : 4;
}

bool KeyframeGate::pass(std::optional<uint8_t> display, Instant now) {
  auto& at = at_[slot(display)];
  if (at && now >= *at && now - *at < std::chrono::milliseconds(500)) return false;
  at = now;
  return true;
}

std::array<uint8_t, kCursorDatagramSize> cursor_datagram_build(const CursorDatagramFields& c, uint64_t session_id) {
  PointerDatagram p;
  p.display = c.display;
  p.flags = uint8_t((c.visible ? pointer_flags::kVisible : 0) |
                    (c.mover != 0 && c.mover == session_id ? pointer_flags::kMover : 0) |
                    (c.in_video ? pointer_flags::kInVideo : 0));
  p.shape_serial = c.shape_serial;
  p.x = c.x;
  p.y = c.y;
  return proto_pointer_write(p);
}

bool audio_packet_wanted(ByteSpan packet, AudioKind kind) {
  return !packet.empty() && kind != AudioKind::kNone && packet[0] == static_cast<uint8_t>(kind);
}

}  // namespace quelt::rate
