#include "oauth/limits.h"

#include "base/clock.h"

namespace quelt::oauth {

bool RateTable::allow(std::string key, uint32_t limit, uint64_t minute) {
  std::lock_guard lock(mu_);
  std::erase_if(counts_, [&](const auto& entry) { return entry.second.minute != minute; });
  Count& c = counts_[std::move(key)];
  if (c.minute == minute && c.count != 0) {
    ++c.count;
  } else {
    c.minute = minute;
    c.count = 1;
  }
  return c.count <= limit;
}

bool oauth_rate_limit(RateTable& table, std::string key, uint32_t limit) {
  return table.allow(std::move(key), limit, minute_of(unix_time_s()));
}

namespace {

bool ip4_public(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  if (a == 0 || a == 10 || a == 127) return false;
  if (a == 100 && (b & 0xC0) == 64) return false;
  if (a == 169 && b == 254) return false;
  if (a == 172 && (b & 0xF0) == 16) return false;
  if (a == 192 && b == 168) return false;
  if (a == 192 && b == 0 && c == 0) return false;            // IETF protocol assignments
  if (a == 198 && (b & 0xFE) == 18) return false;            // benchmarking
  if ((a & 0xF0) == 224 || (a & 0xF0) == 240) return false;  // multicast, reserved, broadcast
  (void)d;
  return true;
}

}  // namespace

bool is_public_address(const IpAddress& address) {
  const auto& x = address.bytes;
  if (!address.v6) return ip4_public(x[0], x[1], x[2], x[3]);
  bool zero10 = true;
  for (int i = 0; i < 10; ++i) zero10 = zero10 && x[i] == 0;
  if (zero10 && x[10] == 0xFF && x[11] == 0xFF) return ip4_public(x[12], x[13], x[14], x[15]);
  bool zero15 = true;
  for (int i = 0; i < 15; ++i) zero15 = zero15 && x[i] == 0;
  if (zero15 && (x[15] == 0 || x[15] == 1)) return false;
  if ((x[0] & 0xFE) == 0xFC) return false;
  if (x[0] == 0xFE && (x[1] & 0xC0) == 0x80) return false;
  if (x[0] == 0xFF) return false;
  // 64:ff9b::/96 (NAT64) and 2002::/16 (6to4) reach the IPv4 address inside.
  static const uint8_t kNat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  bool nat64 = true;
  for (int i = 0; i < 12; ++i) nat64 = nat64 && x[i] == kNat64[i];
  if (nat64) return ip4_public(x[12], x[13], x[14], x[15]);
  if (x[0] == 0x20 && x[1] == 0x02) return ip4_public(x[2], x[3], x[4], x[5]);
  return true;
}

}  // namespace quelt::oauth
