#include "base/ip.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "base/number.h"

namespace quelt {
namespace {

std::optional<IpAddress> parse_family(std::string_view text, int family) {
  // inet_pton wants a terminated string; an embedded NUL must not end it early.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string z(text);
  IpAddress out;
  out.v6 = family == AF_INET6;
  if (::inet_pton(family, z.c_str(), out.bytes.data()) != 1) return std::nullopt;
  return out;
}

std::string ipv6_text(const std::array<uint8_t, 16>& b) {
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  bool mapped = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff;
  int groups = mapped ? 6 : 8;
  int best = -1, best_len = 0;
  for (int i = 0; i < groups;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < groups && g[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  if (best_len < 2) best = -1;
  std::string out;
  char buf[16];
  for (int i = 0; i < groups; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
  }
  if (mapped) {
    if (out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
    out += buf;
  }
  return out;
}

}  // namespace

std::optional<IpAddress> ip4_parse(std::string_view text) { return parse_family(text, AF_INET); }
std::optional<IpAddress> ip6_parse(std::string_view text) { return parse_family(text, AF_INET6); }

std::optional<IpAddress> ip_parse(std::string_view text) {
  if (auto v4 = ip4_parse(text)) return v4;
  return ip6_parse(text);
}

bool ip_is_loopback(const IpAddress& a) {
  const auto& b = a.bytes;
  if (!a.v6) return b[0] == 127;
  static constexpr std::array<uint8_t, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (b == kLoopback6) return true;
  const bool mapped =
      std::all_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x == 0; }) && b[10] == 0xff && b[11] == 0xff;
  return mapped && b[12] == 127;
}

bool ip_is_private(const IpAddress& a) {
  const auto& b = a.bytes;
  if (!a.v6) {
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254);
  }
  return (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

bool ip_is_shared(const IpAddress& a) { return !a.v6 && a.bytes[0] == 100 && (a.bytes[1] & 0xC0) == 64; }

IpAddress ip_unmapped(const IpAddress& a) {
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (!a.v6 || !std::equal(std::begin(kMapped), std::end(kMapped), a.bytes.begin())) return a;
  IpAddress v4;
  std::copy(a.bytes.begin() + 12, a.bytes.end(), v4.bytes.begin());
  return v4;
}

std::string ip_text(const IpAddress& a) {
  if (a.v6) return ipv6_text(a.bytes);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]);
  return buf;
}

std::optional<IpPort> ip_port_parse(std::string_view text) {
  std::optional<IpAddress> address;
  std::string_view port;
  if (text.starts_with('[')) {
    size_t close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    address = ip6_parse(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    address = ip4_parse(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  auto number = parse_decimal<uint16_t>(port, false);
  if (!address || !number) return std::nullopt;
  return IpPort{*address, *number};
}

std::string bind_list_text(const std::optional<std::vector<std::string>>& bind) {
  if (!bind) return "0.0.0.0";
  std::string out;
  for (const auto& a : *bind) {
    if (!out.empty()) out += ", ";
    out += a.find(':') != std::string::npos ? "[" + a + "]" : a;
  }
  return out;
}

}  // namespace quelt
