// Listen addresses for the `bind` setting and the host's --bind option.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "base/text.h"
#include "settings/keys.h"

namespace quelt {

namespace {

bool is_ipv4(std::string_view s, in_addr* out = nullptr) {
  in_addr a;
  std::string z(s);
  if (::inet_pton(AF_INET, z.c_str(), &a) != 1) return false;
  if (out) *out = a;
  return true;
}

bool is_ipv6(std::string_view s, in6_addr* out = nullptr) {
  in6_addr a;
  std::string z(s);
  if (::inet_pton(AF_INET6, z.c_str(), &a) != 1) return false;
  if (out) *out = a;
  return true;
}

bool is_port(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v <= 65535;
}

// An IP address followed by a port: 1.2.3.4:80 or [::1]:80.
bool is_socket_address(std::string_view s) {
  if (s.starts_with('[')) {
    size_t close = s.find("]:");
    return close != std::string_view::npos && is_ipv6(s.substr(1, close - 1)) && is_port(s.substr(close + 2));
  }
  size_t colon = s.rfind(':');
  return colon != std::string_view::npos && is_ipv4(s.substr(0, colon)) && is_port(s.substr(colon + 1));
}

// RFC 5952: lower-case hex, leading zeros dropped, the longest run of two or
// more zero groups (the first of equals) as "::", dotted form only for
// IPv4-mapped addresses.
std::string ipv6_text(const in6_addr& a) {
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>(a.s6_addr[2 * i] << 8 | a.s6_addr[2 * i + 1]);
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
  char buf[8];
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
    std::snprintf(buf, sizeof buf, "%u", a.s6_addr[12]);
    out += buf;
    for (int i = 13; i < 16; ++i) {
      std::snprintf(buf, sizeof buf, ".%u", a.s6_addr[i]);
      out += buf;
    }
  }
  return out;
}

Result<std::string> parse_one(std::string_view piece) {
  if (text::iequals_ascii(piece, "tailscale")) return std::string("tailscale");
  if (is_socket_address(piece)) {
    return make_error(std::string(piece) + " includes a port; choose it with --http-port, --https-port or --wt-port");
  }
  std::string_view bare = piece;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  in_addr v4;
  in6_addr v6;
  if (is_ipv4(bare, &v4)) {
    char buf[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &v4, buf, sizeof buf);
    return std::string(buf);
  }
  if (is_ipv6(bare, &v6)) return ipv6_text(v6);
  return make_error(std::string(piece) + " isn't an IP address or tailscale");
}

Result<void> parse_into(std::string_view value, std::vector<std::string>& out) {
  for (std::string_view raw : text::split_any(value, ", \t")) {
    std::string_view piece = text::trim(raw);
    if (piece.empty()) continue;
    auto addr = parse_one(piece);
    if (!addr) return addr.error();
    if (std::find(out.begin(), out.end(), *addr) == out.end()) out.push_back(std::move(*addr));
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> parse_listen_addresses(std::string_view value) {
  std::vector<std::string> out;
  if (auto r = parse_into(value, out); !r) return r.error();
  if (out.empty()) return make_error("expected an IP address or tailscale");
  return out;
}

Result<std::vector<std::string>> parse_listen_address_list(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    if (auto r = parse_into(e, out); !r) return r.error();
  }
  return out;
}

}  // namespace quelt
