#include "webtransport/wire.h"

#include <algorithm>
#include <set>

namespace quelt::wt {

size_t varint_size(uint64_t v) {
  if (v < 64) return 1;
  if (v < 16384) return 2;
  if (v < (uint64_t{1} << 30)) return 4;
  return 8;
}

void varint_append(std::vector<uint8_t>& out, uint64_t v) {
  const size_t n = varint_size(v);
  const uint8_t prefix = n == 1 ? 0x00 : n == 2 ? 0x40 : n == 4 ? 0x80 : 0xc0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
    if (i == 0) b = static_cast<uint8_t>((b & 0x3f) | prefix);
    out.push_back(b);
  }
}

std::optional<Varint> varint_read(std::span<const uint8_t> in) {
  if (in.empty()) return std::nullopt;
  const size_t n = size_t{1} << (in[0] >> 6);
  if (in.size() < n) return std::nullopt;
  uint64_t v = in[0] & 0x3f;
  for (size_t i = 1; i < n; ++i) v = (v << 8) | in[i];
  return Varint{v, n};
}

std::optional<TlvHeader> tlv_header_read(std::span<const uint8_t> in) {
  auto type = varint_read(in);
  if (!type) return std::nullopt;
  auto length = varint_read(in.subspan(type->size));
  if (!length) return std::nullopt;
  return TlvHeader{type->value, length->value, type->size + length->size};
}

void frame_append(std::vector<uint8_t>& out, uint64_t type, std::span<const uint8_t> payload) {
  varint_append(out, type);
  varint_append(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
}

std::vector<uint8_t> settings_payload(const Settings& settings) {
  std::vector<uint8_t> out;
  for (const auto& [id, value] : settings) {
    varint_append(out, id);
    varint_append(out, value);
  }
  return out;
}

std::optional<Settings> settings_parse(std::span<const uint8_t> payload) {
  Settings out;
  std::set<uint64_t> seen;
  while (!payload.empty()) {
    auto id = varint_read(payload);
    if (!id) return std::nullopt;
    payload = payload.subspan(id->size);
    auto value = varint_read(payload);
    if (!value) return std::nullopt;
    payload = payload.subspan(value->size);
    // 0x02..0x05 are HTTP/2 settings that HTTP/3 forbids.
    if (id->value >= 0x02 && id->value <= 0x05) return std::nullopt;
    if (!seen.insert(id->value).second) return std::nullopt;
    out.emplace_back(id->value, value->value);
  }
  return out;
}

namespace {
constexpr uint64_t kWtErrorFirst = 0x52e4a40fa8db;
}

uint64_t wt_error_to_h3(uint32_t code) { return kWtErrorFirst + code + code / 0x1e; }

std::optional<uint32_t> wt_error_from_h3(uint64_t h3) {
  if (h3 < kWtErrorFirst || h3 > wt_error_to_h3(0xffffffff)) return std::nullopt;
  const uint64_t shifted = h3 - kWtErrorFirst;
  // Values of the form 0x1f * N + 0x21 over the base are grease, not codes.
  if ((h3 - 0x21) % 0x1f == 0) return std::nullopt;
  return static_cast<uint32_t>(shifted - shifted / 0x1f);
}

std::vector<uint8_t> close_capsule(uint32_t code, std::string_view reason) {
  reason = reason.substr(0, kMaxCloseReason);
  std::vector<uint8_t> payload;
  for (int i = 3; i >= 0; --i) payload.push_back(static_cast<uint8_t>(code >> (8 * i)));
  payload.insert(payload.end(), reason.begin(), reason.end());
  std::vector<uint8_t> out;
  frame_append(out, kCapsuleCloseSession, payload);
  return out;
}

std::optional<CloseInfo> close_capsule_parse(std::span<const uint8_t> payload) {
  if (payload.size() < 4 || payload.size() - 4 > kMaxCloseReason) return std::nullopt;
  CloseInfo info;
  info.code =
      (uint32_t{payload[0]} << 24) | (uint32_t{payload[1]} << 16) | (uint32_t{payload[2]} << 8) | uint32_t{payload[3]};
  info.reason.assign(payload.begin() + 4, payload.end());
  return info;
}

}  // namespace quelt::wt
