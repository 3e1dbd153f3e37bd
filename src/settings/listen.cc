// Listen addresses for the `bind` setting and the host's --bind option.
#include <algorithm>

#include "base/ip.h"
#include "base/text.h"
#include "settings/keys.h"

namespace quelt {

namespace {

Result<std::string> parse_one(std::string_view piece) {
  if (text::iequals_ascii(piece, "tailscale")) return std::string("tailscale");
  if (ip_port_parse(piece)) {
    return make_error(std::string(piece) + " includes a port; choose it with --http-port, --https-port or --wt-port");
  }
  std::string_view bare = piece;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  if (auto ip = ip_parse(bare)) return ip_text(*ip);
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
