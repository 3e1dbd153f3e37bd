// IP addresses and address-with-port texts, read once for every caller.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // IPv4: the first four
};

// Dotted IPv4 ("1.2.3.4", four decimal parts) or IPv6 text, in full; none otherwise.
std::optional<IpAddress> ip_parse(std::string_view text);
std::optional<IpAddress> ip4_parse(std::string_view text);
std::optional<IpAddress> ip6_parse(std::string_view text);

// 127.0.0.0/8, ::1, and 127.0.0.0/8 mapped into IPv6 (::ffff:127.x.y.z).
bool ip_is_loopback(const IpAddress& address);

// The private ranges: 10/8, 172.16/12, 192.168/16 and link-local 169.254/16;
// unique-local fc00::/7 and link-local fe80::/10.
bool ip_is_private(const IpAddress& address);

// IPv4 100.64.0.0/10, the shared address space of RFC 6598 (carrier NAT, and
// where tailnets number their devices). Not among the private ranges above.
bool ip_is_shared(const IpAddress& address);

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as the IPv4 address; any
// other address unchanged.
IpAddress ip_unmapped(const IpAddress& address);

// Canonical text: dotted IPv4; IPv6 as RFC 5952 (lower case, "::" for the
// longest run of two or more zero groups, dotted tail only when IPv4-mapped).
std::string ip_text(const IpAddress& address);

struct IpPort {
  IpAddress address;
  uint16_t port = 0;
};

// "1.2.3.4:80" or "[::1]:80": an address and a decimal port (no sign, leading
// zeros allowed, at most 65535); none otherwise.
std::optional<IpPort> ip_port_parse(std::string_view text);

// A bind list as log text: "0.0.0.0" for no list; else the addresses as URL
// hosts (IPv6 in brackets) joined by ", ".
std::string bind_list_text(const std::optional<std::vector<std::string>>& bind);

}  // namespace quelt
