#include "rtc/rtcp.h"

#include "rtc/rtp.h"

namespace quelt::rtc {

namespace {

// Report blocks may not overrun their packet.
bool read_blocks(const uint8_t* p, size_t size, size_t count, std::vector<ReportBlock>& out) {
  if (count * 24 > size) return false;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i, p += 24) {
    ReportBlock b;
    b.ssrc = get_u32(p);
    b.fraction_lost = p[4];
    int32_t lost = int32_t(get_u24(p + 5));
    if (lost & 0x800000) lost -= 0x1000000;
    b.cumulative_lost = lost;
    b.highest_sequence = get_u32(p + 8);
    b.jitter = get_u32(p + 12);
    b.last_sr = get_u32(p + 16);
    b.delay_since_last_sr = get_u32(p + 20);
    out.push_back(b);
  }
  return true;
}

void write_blocks(std::vector<uint8_t>& out, const std::vector<ReportBlock>& blocks) {
  for (const auto& b : blocks) {
    const size_t at = out.size();
    out.resize(at + 24);
    uint8_t* p = out.data() + at;
    put_u32(p, b.ssrc);
    p[4] = b.fraction_lost;
    const uint32_t lost = uint32_t(b.cumulative_lost) & 0xFFFFFF;
    p[5] = uint8_t(lost >> 16);
    p[6] = uint8_t(lost >> 8);
    p[7] = uint8_t(lost);
    put_u32(p + 8, b.highest_sequence);
    put_u32(p + 12, b.jitter);
    put_u32(p + 16, b.last_sr);
    put_u32(p + 20, b.delay_since_last_sr);
  }
}

// Starts a packet; finish() fills in its length once the body is written.
size_t begin(std::vector<uint8_t>& out, uint8_t count_or_fmt, uint8_t type) {
  const size_t at = out.size();
  out.resize(at + 4);
  out[at] = uint8_t(0x80 | (count_or_fmt & 0x1F));
  out[at + 1] = type;
  return at;
}

void finish(std::vector<uint8_t>& out, size_t at) {
  while ((out.size() - at) % 4) out.push_back(0);
  put_u16(out.data() + at + 2, uint16_t((out.size() - at) / 4 - 1));
}

void push_u32(std::vector<uint8_t>& out, uint32_t v) {
  const size_t at = out.size();
  out.resize(at + 4);
  put_u32(out.data() + at, v);
}

}  // namespace

std::optional<std::vector<RtcpItem>> rtcp_read(std::span<const uint8_t> compound) {
  std::vector<RtcpItem> items;
  if (compound.size() < 4) return std::nullopt;
  size_t at = 0;
  while (at < compound.size()) {
    if (compound.size() - at < 4) return std::nullopt;
    const uint8_t* p = compound.data() + at;
    if ((p[0] >> 6) != 2) return std::nullopt;
    const size_t length = (size_t(get_u16(p + 2)) + 1) * 4;
    if (length > compound.size() - at) return std::nullopt;
    size_t size = length;
    if (p[0] & 0x20) {
      const size_t pad = p[length - 1];
      if (pad == 0 || pad > length - 4) return std::nullopt;
      size -= pad;
    }
    const uint8_t count = p[0] & 0x1F;
    const uint8_t type = p[1];
    const uint8_t* body = p + 4;
    const size_t body_size = size - 4;
    switch (type) {
      case kRtcpSr: {
        if (body_size < 24) return std::nullopt;
        SenderReport sr;
        sr.ssrc = get_u32(body);
        sr.ntp = uint64_t(get_u32(body + 4)) << 32 | get_u32(body + 8);
        sr.rtp_timestamp = get_u32(body + 12);
        sr.packets = get_u32(body + 16);
        sr.octets = get_u32(body + 20);
        if (!read_blocks(body + 24, body_size - 24, count, sr.blocks)) return std::nullopt;
        items.emplace_back(std::move(sr));
        break;
      }
      case kRtcpRr: {
        if (body_size < 4) return std::nullopt;
        ReceiverReport rr;
        rr.ssrc = get_u32(body);
        if (!read_blocks(body + 4, body_size - 4, count, rr.blocks)) return std::nullopt;
        items.emplace_back(std::move(rr));
        break;
      }
      case kRtcpRtpfb: {
        if (body_size < 8) return std::nullopt;
        if (count == 1) {
          Nack n;
          n.sender_ssrc = get_u32(body);
          n.media_ssrc = get_u32(body + 4);
          if ((body_size - 8) % 4) return std::nullopt;
          for (size_t i = 8; i < body_size; i += 4) {
            const uint16_t pid = get_u16(body + i);
            const uint16_t blp = get_u16(body + i + 2);
            n.lost.push_back(pid);
            for (int b = 0; b < 16; ++b) {
              if (blp & (1 << b)) n.lost.push_back(uint16_t(pid + b + 1));
            }
          }
          items.emplace_back(std::move(n));
        } else if (count == 15) {
          auto fb = twcc_read_body(std::span<const uint8_t>(body, body_size));
          if (!fb) return std::nullopt;
          items.emplace_back(std::move(*fb));
        }
        break;
      }
      case kRtcpPsfb: {
        if (body_size < 8) return std::nullopt;
        if (count == 1) {
          items.emplace_back(Pli{get_u32(body), get_u32(body + 4)});
        } else if (count == 4) {
          if ((body_size - 8) % 8) return std::nullopt;
          Fir f;
          f.sender_ssrc = get_u32(body);
          for (size_t i = 8; i < body_size; i += 8) f.entries.push_back({get_u32(body + i), body[i + 4]});
          items.emplace_back(std::move(f));
        }
        // FMT 15 (REMB and other application feedback) is not used.
        break;
      }
      default: break;  // SDES, BYE, APP, XR and the rest
    }
    at += length;
  }
  return items;
}

void rtcp_write_sr(std::vector<uint8_t>& out, const SenderReport& sr) {
  const size_t at = begin(out, uint8_t(sr.blocks.size()), kRtcpSr);
  push_u32(out, sr.ssrc);
  push_u32(out, uint32_t(sr.ntp >> 32));
  push_u32(out, uint32_t(sr.ntp));
  push_u32(out, sr.rtp_timestamp);
  push_u32(out, sr.packets);
  push_u32(out, sr.octets);
  write_blocks(out, sr.blocks);
  finish(out, at);
}

void rtcp_write_rr(std::vector<uint8_t>& out, const ReceiverReport& rr) {
  const size_t at = begin(out, uint8_t(rr.blocks.size()), kRtcpRr);
  push_u32(out, rr.ssrc);
  write_blocks(out, rr.blocks);
  finish(out, at);
}

void rtcp_write_sdes_cname(std::vector<uint8_t>& out, uint32_t ssrc, std::string_view cname) {
  const size_t at = begin(out, 1, kRtcpSdes);
  push_u32(out, ssrc);
  const size_t n = std::min<size_t>(cname.size(), 255);
  out.push_back(1);  // CNAME
  out.push_back(uint8_t(n));
  out.insert(out.end(), cname.begin(), cname.begin() + long(n));
  out.push_back(0);  // end of the chunk's items, then padding to a word
  finish(out, at);
}

void rtcp_write_nack(std::vector<uint8_t>& out, const Nack& nack) {
  const size_t at = begin(out, 1, kRtcpRtpfb);
  push_u32(out, nack.sender_ssrc);
  push_u32(out, nack.media_ssrc);
  size_t i = 0;
  while (i < nack.lost.size()) {
    const uint16_t pid = nack.lost[i++];
    uint16_t blp = 0;
    while (i < nack.lost.size()) {
      const uint16_t d = uint16_t(nack.lost[i] - pid);
      if (d < 1 || d > 16) break;
      blp |= uint16_t(1 << (d - 1));
      ++i;
    }
    const size_t k = out.size();
    out.resize(k + 4);
    put_u16(out.data() + k, pid);
    put_u16(out.data() + k + 2, blp);
  }
  finish(out, at);
}

void rtcp_write_pli(std::vector<uint8_t>& out, const Pli& pli) {
  const size_t at = begin(out, 1, kRtcpPsfb);
  push_u32(out, pli.sender_ssrc);
  push_u32(out, pli.media_ssrc);
  finish(out, at);
}

void rtcp_write_fir(std::vector<uint8_t>& out, const Fir& fir) {
  const size_t at = begin(out, 4, kRtcpPsfb);
  push_u32(out, fir.sender_ssrc);
  push_u32(out, 0);
  for (const auto& e : fir.entries) {
    push_u32(out, e.ssrc);
    push_u32(out, uint32_t(e.sequence) << 24);
  }
  finish(out, at);
}

void rtcp_write_remb(std::vector<uint8_t>& out, uint32_t sender_ssrc, uint64_t bitrate, uint32_t media_ssrc) {
  const size_t at = begin(out, 15, kRtcpPsfb);
  push_u32(out, sender_ssrc);
  push_u32(out, 0);
  out.insert(out.end(), {'R', 'E', 'M', 'B'});
  uint8_t exp = 0;
  while ((bitrate >> exp) > 0x3FFFF) ++exp;
  const uint32_t mantissa = uint32_t(bitrate >> exp);
  out.push_back(1);
  out.push_back(uint8_t(exp << 2 | mantissa >> 16));
  out.push_back(uint8_t(mantissa >> 8));
  out.push_back(uint8_t(mantissa));
  push_u32(out, media_ssrc);
  finish(out, at);
}

}  // namespace quelt::rtc
