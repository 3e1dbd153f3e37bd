#include "forward/rewrite.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/cookie.h"
#include "base/text.h"

namespace quelt::forward {

namespace {

constexpr std::array<std::string_view, 9> kHopByHop = {
    "connection",        "keep-alive", "proxy-authenticate", "proxy-authorization", "proxy-connection", "te", "trailer",
    "transfer-encoding", "upgrade",
};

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

void strip_hop_by_hop(std::vector<web::Header>& headers, bool keep_upgrade) {
  std::optional<std::string> upgrade;
  if (keep_upgrade) {
    if (const auto* h = first_named(headers, "upgrade")) upgrade = h->value;
  }
  std::vector<std::string> named;
  for (const auto& h : headers) {
    if (!text::iequals_ascii(h.name, "connection") || !text::visible_ascii(h.value)) continue;
    std::string_view rest = h.value;
    for (;;) {
      size_t comma = rest.find(',');
      std::string_view piece = text::trim_ows(rest.substr(0, comma));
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
    if (!text::visible_ascii(h.value)) continue;
    for (std::string_view piece : text::cookie_pieces(h.value)) {
      if (!piece.starts_with(kHostCookiePrefix)) kept.push_back(piece);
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

namespace {

// One Set-Cookie value without its Domain attributes; none when the cookie
// is the host's or the value can't be read.
std::optional<std::string> app_set_cookie(std::string_view value) {
  if (!text::visible_ascii(value)) return std::nullopt;
  size_t semi = value.find(';');
  std::string_view pair = text::trim_ascii(value.substr(0, semi));
  size_t eq = pair.find('=');
  std::string_view name = text::trim_ascii(eq == std::string_view::npos ? std::string_view() : pair.substr(0, eq));
  if (name.starts_with(kHostCookiePrefix)) return std::nullopt;
  std::string out(pair);
  while (semi != std::string_view::npos) {
    value.remove_prefix(semi + 1);
    semi = value.find(';');
    std::string_view attribute = text::trim_ascii(value.substr(0, semi));
    std::string_view key = text::trim_ascii(attribute.substr(0, attribute.find('=')));
    if (attribute.empty() || text::iequals_ascii(key, "domain")) continue;
    out += "; ";
    out += attribute;
  }
  return out;
}

}  // namespace

void filter_set_cookies(std::vector<web::Header>& headers) {
  std::vector<web::Header> kept;
  for (auto& h : headers) {
    if (!text::iequals_ascii(h.name, "set-cookie")) {
      kept.push_back(std::move(h));
    } else if (auto value = app_set_cookie(h.value)) {
      kept.push_back({std::move(h.name), std::move(*value)});
    }
  }
  headers = std::move(kept);
}

std::vector<std::string> credential_candidates(std::string_view value) {
  std::vector<std::string> out;
  std::string_view whole = text::trim_ascii(value);
  if (whole.empty()) return out;
  out.emplace_back(whole);
  size_t gap = 0;
  while (gap < whole.size() && !text::ascii_space(whole[gap])) ++gap;
  std::string_view credential = text::trim_ascii(whole.substr(gap));
  if (!credential.empty()) out.emplace_back(credential);
  for (std::string_view encoded : {whole, credential}) {
    auto decoded = base64_decode_any(encoded);
    if (!decoded || decoded->empty()) continue;
    out.push_back(*decoded);
    if (size_t colon = decoded->find(':'); colon != std::string::npos) {
      out.push_back(decoded->substr(0, colon));
      out.push_back(decoded->substr(colon + 1));
    }
  }
  return out;
}

void drop_host_credentials(std::vector<web::Header>& headers,
                           const std::function<bool(std::string_view)>& is_host_secret) {
  std::erase_if(headers, [&](const web::Header& h) {
    if (!text::iequals_ascii(h.name, "authorization") && !text::iequals_ascii(h.name, "proxy-authorization")) {
      return false;
    }
    auto candidates = credential_candidates(h.value);
    return std::any_of(candidates.begin(), candidates.end(), [&](const std::string& c) { return is_host_secret(c); });
  });
}

void set_forwarded_headers(std::vector<web::Header>& headers, std::string_view caller, bool tls,
                           std::string_view host) {
  for (auto name : {"forwarded", "x-forwarded-for", "x-forwarded-proto", "x-forwarded-host"}) {
    erase_named(headers, name);
  }
  headers.push_back({"x-forwarded-for", std::string(caller)});
  headers.push_back({"x-forwarded-proto", tls ? "https" : "http"});
  if (!host.empty() && text::visible_ascii(host)) headers.push_back({"x-forwarded-host", std::string(host)});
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
  const std::string origins[] = {"http://127.0.0.1:" + std::to_string(port),
                                 "http://localhost:" + std::to_string(port)};
  for (const auto& origin : origins) {
    if (!value.starts_with(origin)) continue;
    std::string_view rest = value.substr(origin.size());
    // Only the origin itself: port 3000's "http://localhost:30001/x" is another app.
    if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') continue;
    if (rest.empty() || rest[0] != '/') return "/" + std::string(rest);
    return std::string(rest);
  }
  return std::string(value);
}

void rewrite_location_header(std::vector<web::Header>& headers, uint16_t port) {
  const auto* first = first_named(headers, "location");
  if (first == nullptr || !text::visible_ascii(first->value)) return;
  std::string value = rewrite_location(first->value, port);
  erase_named(headers, "location");
  headers.push_back({"location", std::move(value)});
}

}  // namespace quelt::forward
