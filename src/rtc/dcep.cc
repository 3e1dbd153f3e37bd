#include "rtc/dcep.h"

#include "rtc/rtp.h"

namespace quelt::rtc {

namespace {

// Channel types: bit 7 unordered; low bits reliable (0), retransmit limit (1), lifetime (2).
constexpr uint8_t kUnordered = 0x80, kRexmit = 0x01, kTimed = 0x02;

}  // namespace

std::optional<DcepOpen> dcep_read_open(std::span<const uint8_t> m) {
  if (m.size() < 12 || m[0] != kDcepOpen) return std::nullopt;
  const uint8_t type = m[1];
  DcepOpen o;
  o.options.priority = get_u16(m.data() + 2);
  const uint32_t reliability = get_u32(m.data() + 4);
  const size_t label_size = get_u16(m.data() + 8), protocol_size = get_u16(m.data() + 10);
  if (label_size > kDcepMaxText || protocol_size > kDcepMaxText) return std::nullopt;
  if (12 + label_size + protocol_size != m.size()) return std::nullopt;
  o.options.ordered = (type & kUnordered) == 0;
  switch (type & 0x7F) {
    case 0x00: break;
    case kRexmit: o.options.max_retransmits = uint16_t(std::min<uint32_t>(reliability, 65535)); break;
    case kTimed: o.options.max_packet_lifetime_ms = uint16_t(std::min<uint32_t>(reliability, 65535)); break;
    default: return std::nullopt;
  }
  o.label.assign(reinterpret_cast<const char*>(m.data() + 12), label_size);
  o.options.protocol.assign(reinterpret_cast<const char*>(m.data() + 12 + label_size), protocol_size);
  return o;
}

bool dcep_is_ack(std::span<const uint8_t> m) { return m.size() == 1 && m[0] == kDcepAck; }

std::vector<uint8_t> dcep_write_open(const DcepOpen& o) {
  std::vector<uint8_t> out(12);
  uint8_t type = o.options.ordered ? 0 : kUnordered;
  uint32_t reliability = 0;
  if (o.options.max_retransmits) {
    type |= kRexmit;
    reliability = *o.options.max_retransmits;
  } else if (o.options.max_packet_lifetime_ms) {
    type |= kTimed;
    reliability = *o.options.max_packet_lifetime_ms;
  }
  out[0] = kDcepOpen;
  out[1] = type;
  put_u16(out.data() + 2, o.options.priority);
  put_u32(out.data() + 4, reliability);
  const size_t label = std::min(o.label.size(), kDcepMaxText),
               protocol = std::min(o.options.protocol.size(), kDcepMaxText);
  put_u16(out.data() + 8, uint16_t(label));
  put_u16(out.data() + 10, uint16_t(protocol));
  out.insert(out.end(), o.label.begin(), o.label.begin() + long(label));
  out.insert(out.end(), o.options.protocol.begin(), o.options.protocol.begin() + long(protocol));
  return out;
}

std::vector<uint8_t> dcep_write_ack() { return {kDcepAck}; }

}  // namespace quelt::rtc
