#include "base/url.h"

namespace quelt {

std::optional<UrlParts> url_split(std::string_view url) {
  struct Scheme {
    std::string_view prefix;
    bool tls;
  };
  static constexpr Scheme kSchemes[] = {{"https://", true}, {"http://", false}, {"wss://", true}, {"ws://", false}};
  UrlParts u;
  bool known = false;
  for (const auto& s : kSchemes) {
    if (url.starts_with(s.prefix)) {
      u.tls = s.tls;
      url.remove_prefix(s.prefix.size());
      known = true;
      break;
    }
  }
  if (!known) return std::nullopt;
  size_t slash = url.find('/');
  u.authority = std::string(url.substr(0, slash));
  u.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  std::string_view a = u.authority;
  std::string_view port_text;
  if (a.starts_with("[")) {
    size_t close = a.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.host = std::string(a.substr(1, close - 1));
    if (close + 1 < a.size()) {
      if (a[close + 1] != ':') return std::nullopt;
      port_text = a.substr(close + 2);
    }
  } else if (size_t colon = a.rfind(':'); colon != std::string_view::npos && a.find(':') == colon) {
    u.host = std::string(a.substr(0, colon));
    port_text = a.substr(colon + 1);
  } else {
    u.host = std::string(a);
  }
  if (u.host.empty()) return std::nullopt;
  u.port = u.tls ? 443 : 80;
  if (!port_text.empty()) {
    unsigned long p = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return std::nullopt;
      p = p * 10 + static_cast<unsigned long>(c - '0');
      if (p > 65535) return std::nullopt;
    }
    u.port = static_cast<uint16_t>(p);
  }
  return u;
}

}  // namespace quelt
