#include "rtc/twcc.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "rtc/rtp.h"

namespace quelt::rtc {

namespace {

constexpr int64_t kDeltaUs = 250;
constexpr int64_t kReferenceUs = 64'000;

}  // namespace

std::optional<TransportFeedback> twcc_read_body(std::span<const uint8_t> body) {
  if (body.size() < 16) return std::nullopt;
  const uint8_t* p = body.data();
  TransportFeedback fb;
  fb.sender_ssrc = get_u32(p);
  fb.media_ssrc = get_u32(p + 4);
  fb.base_sequence = get_u16(p + 8);
  const size_t count = get_u16(p + 10);
  int32_t ref = int32_t(get_u24(p + 12));
  if (ref & 0x800000) ref -= 0x1000000;
  fb.reference_us = int64_t(ref) * kReferenceUs;
  fb.feedback_count = p[15];
  if (count == 0 || count > kTwccMaxStatuses) return std::nullopt;

  // Symbols: 0 not received, 1 small delta, 2 large delta.
  std::vector<uint8_t> symbols;
  symbols.reserve(count);
  size_t at = 16;
  while (symbols.size() < count) {
    if (at + 2 > body.size()) return std::nullopt;
    const uint16_t chunk = get_u16(p + at);
    at += 2;
    if ((chunk & 0x8000) == 0) {
      const uint8_t symbol = uint8_t((chunk >> 13) & 3);
      const size_t run = chunk & 0x1FFF;
      if (symbol == 3 || run == 0) return std::nullopt;
      for (size_t i = 0; i < run && symbols.size() < count; ++i) symbols.push_back(symbol);
    } else if ((chunk & 0x4000) == 0) {
      for (int i = 13; i >= 0 && symbols.size() < count; --i) symbols.push_back(uint8_t((chunk >> i) & 1));
    } else {
      for (int i = 6; i >= 0 && symbols.size() < count; --i) {
        const uint8_t symbol = uint8_t((chunk >> (2 * i)) & 3);
        if (symbol == 3) return std::nullopt;
        symbols.push_back(symbol);
      }
    }
  }
  fb.statuses.reserve(count);
  int64_t t = fb.reference_us;
  for (size_t i = 0; i < count; ++i) {
    TwccStatus s;
    s.sequence = uint16_t(fb.base_sequence + i);
    if (symbols[i] == 1) {
      if (at + 1 > body.size()) return std::nullopt;
      t += int64_t(p[at]) * kDeltaUs;
      at += 1;
    } else if (symbols[i] == 2) {
      if (at + 2 > body.size()) return std::nullopt;
      t += int64_t(int16_t(get_u16(p + at))) * kDeltaUs;
      at += 2;
    }
    if (symbols[i] != 0) {
      s.received = true;
      s.arrival_us = t;
    }
    fb.statuses.push_back(s);
  }
  return fb;
}

void twcc_write(std::vector<uint8_t>& out, uint32_t sender_ssrc, uint32_t media_ssrc, uint8_t feedback_count,
                std::span<const TwccStatus> statuses) {
  if (statuses.empty()) return;
  int64_t first = 0;
  bool any = false;
  for (const auto& s : statuses) {
    if (s.received) {
      first = s.arrival_us;
      any = true;
      break;
    }
  }
  const int64_t ref = any ? (first >= 0 ? first / kReferenceUs : -((-first + kReferenceUs - 1) / kReferenceUs)) : 0;
  std::vector<uint8_t> symbols;
  std::vector<uint8_t> deltas;
  int64_t t = ref * kReferenceUs;
  for (const auto& s : statuses) {
    if (!s.received) {
      symbols.push_back(0);
      continue;
    }
    const int64_t d = int64_t(std::llround(double(s.arrival_us - t) / double(kDeltaUs)));
    if (d >= 0 && d <= 255) {
      symbols.push_back(1);
      deltas.push_back(uint8_t(d));
    } else {
      symbols.push_back(2);
      const int16_t v = int16_t(std::clamp<int64_t>(d, INT16_MIN, INT16_MAX));
      deltas.push_back(uint8_t(uint16_t(v) >> 8));
      deltas.push_back(uint8_t(uint16_t(v)));
    }
    t += d * kDeltaUs;
  }
  const size_t start = out.size();
  out.resize(start + 4 + 16);
  uint8_t* p = out.data() + start;
  p[0] = 0x80 | 15;
  p[1] = 205;
  put_u32(p + 4, sender_ssrc);
  put_u32(p + 8, media_ssrc);
  put_u16(p + 12, statuses.front().sequence);
  put_u16(p + 14, uint16_t(statuses.size()));
  const uint32_t r = uint32_t(ref) & 0xFFFFFF;
  p[16] = uint8_t(r >> 16);
  p[17] = uint8_t(r >> 8);
  p[18] = uint8_t(r);
  p[19] = feedback_count;
  for (size_t i = 0; i < symbols.size(); i += 7) {
    uint16_t chunk = 0xC000;
    for (size_t k = 0; k < 7; ++k) {
      const uint8_t s = i + k < symbols.size() ? symbols[i + k] : 0;
      chunk |= uint16_t(s) << (2 * (6 - k));
    }
    out.push_back(uint8_t(chunk >> 8));
    out.push_back(uint8_t(chunk));
  }
  out.insert(out.end(), deltas.begin(), deltas.end());
  size_t len = out.size() - start;
  if (len % 4) {
    const size_t pad = 4 - len % 4;
    for (size_t i = 0; i + 1 < pad; ++i) out.push_back(0);
    out.push_back(uint8_t(pad));
    out[start] |= 0x20;
    len += pad;
  }
  put_u16(out.data() + start + 2, uint16_t(len / 4 - 1));
}

}  // namespace quelt::rtc
