#include "rtc/rtp.h"

namespace quelt::rtc {

size_t rtp_write_header(std::vector<uint8_t>& out, const RtpHeader& h, const RtpExtensionIds& ids,
                        std::string_view mid) {
  const bool with_mid = ids.mid >= 1 && ids.mid <= 14 && !mid.empty() && mid.size() <= 16;
  const bool with_twcc = ids.transport_cc >= 1 && ids.transport_cc <= 14;
  const bool with_playout = ids.playout_delay >= 1 && ids.playout_delay <= 14;
  const size_t base = out.size();
  out.resize(base + kRtpHeaderSize);
  uint8_t* p = out.data() + base;
  p[0] = 0x80 | ((with_mid || with_twcc || with_playout) ? 0x10 : 0);
  p[1] = uint8_t((h.marker ? 0x80 : 0) | (h.payload_type & 0x7F));
  put_u16(p + 2, h.sequence);
  put_u32(p + 4, h.timestamp);
  put_u32(p + 8, h.ssrc);
  if (!with_mid && !with_twcc && !with_playout) return 0;
  size_t body = (with_mid ? 1 + mid.size() : 0) + (with_twcc ? 3 : 0) + (with_playout ? 4 : 0);
  const size_t words = (body + 3) / 4;
  const size_t ext = out.size();
  out.resize(ext + 4 + words * 4, 0);
  p = out.data() + ext;
  p[0] = 0xBE;
  p[1] = 0xDE;
  put_u16(p + 2, uint16_t(words));
  size_t at = ext + 4;
  size_t twcc_at = 0;
  if (with_twcc) {
    out[at] = uint8_t(ids.transport_cc << 4 | 1);
    twcc_at = at + 1;
    at += 3;
  }
  if (with_playout) {  // 12 bits of minimum, 12 of maximum, both 0
    out[at] = uint8_t(ids.playout_delay << 4 | 2);
    at += 4;
  }
  if (with_mid) {
    out[at] = uint8_t(ids.mid << 4 | (mid.size() - 1));
    for (size_t i = 0; i < mid.size(); ++i) out[at + 1 + i] = uint8_t(mid[i]);
  }
  return twcc_at - base;
}

std::optional<RtpView> rtp_read(std::span<const uint8_t> packet, const RtpExtensionIds& ids) {
  if (packet.size() < kRtpHeaderSize) return std::nullopt;
  const uint8_t* p = packet.data();
  if ((p[0] >> 6) != 2) return std::nullopt;
  RtpView v;
  v.header.marker = (p[1] & 0x80) != 0;
  v.header.payload_type = p[1] & 0x7F;
  v.header.sequence = get_u16(p + 2);
  v.header.timestamp = get_u32(p + 4);
  v.header.ssrc = get_u32(p + 8);
  size_t at = kRtpHeaderSize + 4 * size_t(p[0] & 0x0F);
  if (at > packet.size()) return std::nullopt;
  if (p[0] & 0x10) {
    if (at + 4 > packet.size()) return std::nullopt;
    const uint16_t profile = get_u16(p + at);
    const size_t len = 4 * size_t(get_u16(p + at + 2));
    const size_t ext = at + 4;
    if (ext + len > packet.size()) return std::nullopt;
    if (profile == 0xBEDE) {
      size_t i = ext;
      while (i < ext + len) {
        const uint8_t b = p[i];
        if (b == 0) {  // padding
          ++i;
          continue;
        }
        const uint8_t id = b >> 4;
        if (id == 15) break;
        const size_t n = size_t(b & 0x0F) + 1;
        if (i + 1 + n > ext + len) return std::nullopt;
        if (id == ids.transport_cc && ids.transport_cc != 0 && n == 2) v.transport_sequence = get_u16(p + i + 1);
        if (id == ids.playout_delay && ids.playout_delay != 0 && n == 3) {
          const uint32_t d = get_u24(p + i + 1);
          v.playout_delay = PlayoutDelay{uint16_t(d >> 12), uint16_t(d & 0xFFF)};
        }
        if (id == ids.mid && ids.mid != 0) v.mid = std::string_view(reinterpret_cast<const char*>(p + i + 1), n);
        i += 1 + n;
      }
    }
    at = ext + len;
  }
  size_t end = packet.size();
  if (p[0] & 0x20) {
    const size_t pad = p[end - 1];
    if (pad == 0 || pad > end - at) return std::nullopt;
    end -= pad;
  }
  v.payload = packet.subspan(at, end - at);
  return v;
}

}  // namespace quelt::rtc
