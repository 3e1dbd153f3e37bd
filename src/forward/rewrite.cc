#include "forward/rewrite.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace quelt::forward {

namespace {

constexpr std::array<std::string_view, 9> kHopByHop = {
    "connection",        "keep-alive", "proxy-authenticate", "proxy-authorization", "proxy-connection", "te", "trailer",
    "transfer-encoding", "upgrade",
};

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool header_name_ok(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), token_char);
}

bool header_value_ok(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b != 0x7F);
  });
}

void erase_named(std::vector<web::Header>& headers, std::string_view name) {
  std::erase_if(headers, [&](const web::Header& h) { return text::iequals_ascii(h.name, name); });
}

const web::Header* first_named(const std::vector<web::Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (text::iequals_ascii(h.name, name)) return &h;
  }
  return nullptr;
}

}  // namespace

bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; });
}

void strip_hop_by_hop(std::vector<web::Header>& headers, bool keep_upgrade) {
  std::optional<std::string> upgrade;
  if (keep_upgrade) {
    if (const auto* h = first_named(headers, "upgrade")) upgrade = h->value;
  }
  std::vector<std::string> named;
  for (const auto& h : headers) {
    if (!text::iequals_ascii(h.name, "connection") || !visible_ascii(h.value)) continue;
    std::string_view rest = h.value;
    for (;;) {
      size_t comma = rest.find(',');
      std::string_view piece = trim_ows(rest.substr(0, comma));
      if (header_name_ok(piece)) named.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  for (const auto& name : named) erase_named(headers, name);
  for (auto name : kHopByHop) erase_named(headers, name);
  if (upgrade) {
    headers.push_back({"connection", "upgrade"});
    headers.push_back({"upgrade", *upgrade});
  }
}

void filter_cookies(std::vector<web::Header>& headers) {
  std::vector<std::string_view> kept;
  std::vector<web::Header> cookies;
  for (const auto& h : headers) {
    if (text::iequals_ascii(h.name, "cookie")) cookies.push_back(h);
  }
  for (const auto& h : cookies) {
    if (!visible_ascii(h.value)) continue;
    std::string_view rest = h.value;
    for (;;) {
      size_t semi = rest.find(';');
      std::string_view piece = text::trim(rest.substr(0, semi));
      bool ours = piece.size() > kForwardCookie.size() && piece.starts_with(kForwardCookie) &&
                  piece[kForwardCookie.size()] == '=';
      if (!piece.empty() && !ours) kept.push_back(piece);
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  std::string joined;
  for (auto piece : kept) {
    if (!joined.empty()) joined += "; ";
    joined += piece;
  }
  erase_named(headers, "cookie");
  if (!joined.empty() && header_value_ok(joined)) headers.push_back({"cookie", std::move(joined)});
}

std::string upstream_target(std::string_view rest, std::string_view browser_target) {
  std::string out = "/";
  out += rest;
  if (size_t q = browser_target.find('?'); q != std::string_view::npos) {
    out += '?';
    out += browser_target.substr(q + 1);
  }
  return out;
}

bool origin_form_ok(std::string_view target) {
  if (target.empty() || target[0] != '/') return false;
  // What a request line may carry, as URIs write it: no spaces, controls,
  // fragments or bytes past ASCII; a '%' starts two hexadecimal digits.
  for (size_t i = 0; i < target.size(); ++i) {
    auto c = static_cast<unsigned char>(target[i]);
    if (c <= 0x20 || c >= 0x7F || c == '#' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
        c == '{' || c == '|' || c == '}') {
      return false;
    }
    if (c == '%') {
      if (i + 2 >= target.size() || !std::isxdigit(static_cast<unsigned char>(target[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(target[i + 2]))) {
        return false;
      }
    }
  }
  return true;
}

std::string rewrite_location(std::string_view value, uint16_t port) {
  const std::string prefix = "/fwd/" + std::to_string(port);
  const std::string origins[] = {"http://127.0.0.1:" + std::to_string(port),
                                 "http://localhost:" + std::to_string(port)};
  for (const auto& origin : origins) {
    if (!value.starts_with(origin)) continue;
    std::string_view rest = value.substr(origin.size());
    // Only the origin itself: port 3000's "http://localhost:30001/x" is another app.
    if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') continue;
    return prefix + (rest.empty() ? std::string("/") : std::string(rest));
  }
  if (value.starts_with("/") && !value.starts_with("//") && !value.starts_with(prefix)) {
    return prefix + std::string(value);
  }
  return std::string(value);
}

void rewrite_location_header(std::vector<web::Header>& headers, uint16_t port) {
  const auto* first = first_named(headers, "location");
  if (first == nullptr || !visible_ascii(first->value)) return;
  std::string value = rewrite_location(first->value, port);
  erase_named(headers, "location");
  headers.push_back({"location", std::move(value)});
}

}  // namespace quelt::forward
