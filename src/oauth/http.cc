#include "oauth/http.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "agents/scopes.h"
#include "base/ascii.h"
#include "base/ip.h"
#include "base/percent.h"
#include "base/text.h"
#include "oauth/answers.h"
#include "state/status.h"
#include "testmode/switch.h"

namespace quelt::oauth {

using text::ascii_lower;
using text::iequals_ascii;
using text::is_space;
using text::split_any;
using text::trim;
using text::utf8_append;
using text::utf8_lossy;
using text::utf8_next;

web::Response oauth_error(int status, std::string_view error, std::string_view description) {
  return web::Response::json(status, json::to_json(ErrorAnswer{std::string(error), std::string(description)}));
}

std::optional<web::Response> see_other_no_store(std::string_view url) {
  if (!header_text_ok(url) || url.find('\t') != std::string_view::npos) return std::nullopt;
  web::Response r;
  r.status = 303;
  r.set_header("Location", std::string(url));
  r.set_header("Cache-Control", "no-store");
  return r;
}

web::Response mcp_unauthorized(std::string_view base, std::optional<std::string_view> error) {
  std::string challenge =
      "Bearer resource_metadata=\"" + std::string(base) + "/.well-known/oauth-protected-resource/mcp\"";
  if (error) challenge += ", error=\"" + std::string(*error) + "\"";
  web::Response r = web::Response::json(401, R"({"error":"unauthorized"})");
  r.set_header("WWW-Authenticate", std::move(challenge));
  return r;
}

web::Response unknown_host() { return web::Response::text(421, "unknown host name"); }

web::Response empty(int status) {
  web::Response r;
  r.status = status;
  return r;
}

web::Response support_refusal() { return empty(404); }

bool header_text_ok(std::string_view text) { return text::visible_ascii(text); }

std::string html_escape(std::string_view text) { return text::markup_escape(text, true); }

std::string url_append_params(std::string url,
                              const std::vector<std::pair<std::string_view, std::string_view>>& params) {
  for (const auto& [name, value] : params) {
    if (value.empty()) continue;
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += name;
    url += '=';
    url += text::percent_encode_unreserved(value);
  }
  return url;
}

std::string https_base_from_host(std::string host) {
  while (host.ends_with(":443")) host.resize(host.size() - 4);
  return "https://" + host;
}

std::optional<std::string> public_base_url_for(std::optional<std::string_view> host, bool test_mode,
                                               std::optional<std::string_view> status_url) {
  if (!host || !header_text_ok(*host)) return std::nullopt;
  const std::string value = ascii_lower(*host);
  std::string name = value;
  if (auto colon = value.rfind(':'); colon != std::string::npos) {
    bool digits = true;
    for (size_t i = colon + 1; i < value.size(); ++i) digits = digits && value[i] >= '0' && value[i] <= '9';
    if (digits) name = value.substr(0, colon);
  }
  if (test_mode && (name == "localhost" || name == "127.0.0.1")) return "http://" + value;
  if (!status_url) return std::nullopt;
  auto own = url_scheme_host(*status_url);
  if (!own || own->host != name) return std::nullopt;
  return https_base_from_host(value);
}

std::optional<std::string> public_base_url(const web::Request& request) {
  std::optional<std::string> url;
  if (auto status = status_snapshot()) url = status->url;
  std::optional<std::string_view> host = request.header("host");
  return public_base_url_for(host, test_mode_enabled(), url ? std::optional<std::string_view>(*url) : std::nullopt);
}

bool peer_is_local(std::string_view address) {
  if (test_mode_enabled() && std::getenv("QUELT_TEST_REMOTE_OWNER")) return false;
  auto ip = ip_parse(address);
  if (!ip) return false;
  const IpAddress a = ip_unmapped(*ip);
  if (ip_is_loopback(a)) return true;
  // Bindable means it is one of this computer's own addresses.
  const int fd = ::socket(a.v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int rc;
  if (a.v6) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    std::memcpy(&sa.sin6_addr, a.bytes.data(), 16);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } else {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_addr, a.bytes.data(), 4);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  ::close(fd);
  return rc == 0;
}

bool redirect_uri_allowed(std::string_view uri) {
  // Browsers drop tabs and line breaks from an address and read other bytes
  // their own way, so the consent page would name one site while the browser
  // goes to another: printable ASCII only.
  for (unsigned char c : uri) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  if (uri.find('#') != std::string_view::npos) return false;
  if (auto sh = url_scheme_host(uri)) {
    if (sh->scheme == "https") return true;
    if (sh->scheme == "http" && (sh->host == "localhost" || sh->host == "127.0.0.1" || sh->host == "::1")) return true;
  }
  return is_private_use_redirect(uri).has_value();
}

std::optional<std::string> loopback_redirect_key(std::string_view uri) {
  constexpr std::string_view kHttp = "http://";
  if (!uri.starts_with(kHttp)) return std::nullopt;
  const std::string_view rest = uri.substr(kHttp.size());
  const size_t end = std::min(rest.find('/'), rest.find('?'));
  const std::string_view authority = rest.substr(0, end == std::string_view::npos ? rest.size() : end);
  const std::string_view after = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  auto digits_only = [](std::string_view s) {
    for (char c : s) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  std::string_view host;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const std::string_view tail = authority.substr(close + 1);
    if (!tail.empty() && !(tail[0] == ':' && digits_only(tail.substr(1)))) return std::nullopt;
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos && !digits_only(authority.substr(colon + 1))) return std::nullopt;
  }
  if (!iequals_ascii(host, "localhost") && !iequals_ascii(host, "127.0.0.1") && !iequals_ascii(host, "::1")) {
    return std::nullopt;
  }
  return std::string(kHttp) + std::string(host) + std::string(after);
}

std::string client_name_clean(std::string_view name) {
  auto hidden = [](char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
  };
  std::vector<char32_t> kept;
  size_t pos = 0;
  const std::string lossy = utf8_lossy(name);
  while (kept.size() < 40) {
    auto c = utf8_next(lossy, pos);
    if (!c) break;
    if (!hidden(*c)) kept.push_back(*c);
  }
  size_t b = 0, e = kept.size();
  while (b < e && is_space(kept[b])) ++b;
  while (e > b && is_space(kept[e - 1])) --e;
  std::string out;
  for (size_t i = b; i < e; ++i) utf8_append(out, kept[i]);
  return out;
}

std::optional<std::string> bearer_token(const web::Request& request) {
  auto value = request.header("authorization");
  if (!value || !header_text_ok(*value) || value->size() < 7 || !value->starts_with("Bearer ")) return std::nullopt;
  return std::string(trim(value->substr(7)));
}

std::optional<std::string> cookie_value(const web::Request& request, std::string_view name) {
  const std::string prefix = std::string(name) + "=";
  for (const auto& h : request.headers) {
    if (!iequals_ascii(h.name, "cookie") || !header_text_ok(h.value)) continue;
    for (std::string_view piece : split_any(h.value, ";")) {
      piece = trim(piece);
      if (piece.starts_with(prefix)) return std::string(piece.substr(prefix.size()));
    }
  }
  return std::nullopt;
}

std::optional<std::string> cors_allowed_origin(std::string_view path, std::optional<std::string_view> origin) {
  if (path.starts_with("/.well-known/") || path == "/oauth/token" || path == "/oauth/revoke" ||
      path == "/oauth/register") {
    return "*";
  }
  if (path != "/mcp" || !origin || !header_text_ok(*origin)) return std::nullopt;
  auto sh = url_scheme_host(*origin);
  if (!sh || (sh->host != "localhost" && sh->host != "127.0.0.1" && sh->host != "::1")) return std::nullopt;
  return std::string(*origin);
}

}  // namespace quelt::oauth
