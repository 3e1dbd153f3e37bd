#include "web/origin.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "base/ip.h"
#include "base/number.h"
#include "base/text.h"
#include "settings/forward_address.h"
#include "settings/store.h"

namespace quelt::web {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// `host` lies under the suffix with a label before it: the tailnet suffix itself is no machine.
bool under_suffix(std::string_view host, std::string_view suffix) {
  return ends_with(host, suffix) && host.size() >= suffix.size() + 2 && host[host.size() - suffix.size() - 1] == '.';
}

bool allowed_by_entry(std::string_view host, std::string_view entry, bool star_counts) {
  if (entry == "*") return star_counts;
  if (host == entry) return true;
  if (!entry.empty() && entry[0] == '.') {
    std::string_view d = entry.substr(1);
    return host == d || under_suffix(host, d);
  }
  return false;
}

std::string strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

std::string host_refusal(std::string_view h) {
  return "Quelt doesn't answer for the host " + text::debug_quote(h) +
         ": a site could point that name at this computer (DNS rebinding). Open this computer at its tailnet name "
         "or IP address, or, to serve it under that name, run `quelt config allowed-hosts " +
         std::string(h) + "` on it.";
}

std::string origin_refusal(std::string_view o) {
  return "Quelt only takes requests from its own pages, not from " + std::string(o) +
         ". To let that site call this computer, run `quelt config allowed-origins " + std::string(o) + "` on it.";
}

std::string forwarded_refusal(std::string_view o) {
  return "Quelt doesn't take requests from the pages of a forwarded app (" + std::string(o) +
         "): they are served apart from its own.";
}

bool origin_allowed_by_list(const OriginPolicy& policy, std::string_view lowered) {
  std::string canonical = url_split_scheme(lowered);
  for (const auto& entry : policy.allowed_origins) {
    if (entry == "*" || entry == canonical) return true;
  }
  return false;
}

}  // namespace

std::string_view header_text_or_empty(std::string_view value) {
  for (unsigned char c : value) {
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return {};
  }
  return value;
}

HostPort split_host_port(std::string_view text) {
  std::string_view t = text::trim(text);
  std::string_view host;
  std::optional<std::string_view> port_text;
  if (!t.empty() && t[0] == '[') {
    size_t close = t.find(']', 1);
    if (close == std::string_view::npos) {
      host = t.substr(1);
    } else {
      host = t.substr(1, close - 1);
      if (close + 1 < t.size() && t[close + 1] == ':') port_text = t.substr(close + 2);
    }
  } else {
    size_t last = t.rfind(':');
    if (last == std::string_view::npos) {
      host = t;
    } else if (t.substr(0, last).find(':') != std::string_view::npos) {
      host = t;
    } else {
      host = t.substr(0, last);
      port_text = t.substr(last + 1);
    }
  }
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  HostPort out{text::ascii_lower(host), std::nullopt};
  if (port_text) out.port = parse_decimal<uint16_t>(*port_text).value_or(0);
  return out;
}

std::optional<ParsedOrigin> origin_parse(std::string_view text) {
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view scheme = text.substr(0, sep);
  uint16_t def = 0;
  if (scheme == "http" || scheme == "ws") {
    def = 80;
  } else if (scheme == "https" || scheme == "wss") {
    def = 443;
  } else {
    return std::nullopt;
  }
  HostPort hp = split_host_port(text.substr(sep + 3));
  return ParsedOrigin{std::string(scheme), std::move(hp.host), hp.port, def};
}

std::string url_split_scheme(std::string_view text) {
  auto parsed = origin_parse(text);
  if (!parsed) return std::string(text);
  return parsed->scheme + "://" + parsed->host + ":" + std::to_string(parsed->effective_port());
}

std::optional<HostPort> url_host_port(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  size_t end = rest.find_first_of("#/?");
  return split_host_port(rest.substr(0, end));
}

bool host_is_loopback(std::string_view host) {
  if (host == "localhost" || ends_with(host, ".localhost")) return true;
  auto ip = ip_parse(host);
  return ip && ip_is_loopback(*ip);
}

bool is_tailscale_ip(std::string_view host) {
  auto ip = ip_parse(host);
  if (!ip) return false;
  if (!ip->v6) return ip_is_shared(*ip);
  const auto& b = ip->bytes;
  static const unsigned char kPrefix[6] = {0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0};
  return std::equal(b.begin(), b.begin() + 6, kPrefix);
}

bool host_is_allowed(const OriginPolicy& policy, std::string_view host) {
  if (ip_parse(host)) return true;
  // The empty name (an unreadable Host header) is no single-label name.
  if (!host.empty() && host.find('.') == std::string_view::npos) return true;
  for (std::string_view s : {".localhost", ".local", ".lan", ".home.arpa", ".internal"}) {
    if (ends_with(host, s)) return true;
  }
  for (const auto& n : policy.names) {
    if (host == n) return true;
  }
  for (const auto& s : policy.tailnet_suffixes) {
    if (under_suffix(host, s)) return true;
  }
  for (const auto& e : policy.allowed_hosts) {
    if (allowed_by_entry(host, e, true)) return true;
  }
  return false;
}

std::string origin_normalize(std::string_view text) {
  return text::ascii_lower(strip_trailing_slashes(text::trim(text)));
}

void origin_list_fold_a(const std::vector<std::string>& entries, std::vector<std::string>& out) {
  for (const auto& e : entries) {
    std::string h = split_host_port(origin_normalize(e)).host;
    if (!h.empty()) out.push_back(std::move(h));
  }
}

void origin_list_fold_b(const std::vector<std::string>& entries, std::vector<std::string>& out) {
  for (const auto& e : entries) {
    std::string o = origin_normalize(e);
    if (!o.empty()) out.push_back(url_split_scheme(o));
  }
}

OriginPolicy origin_policy_build(const std::vector<std::string>& names,
                                 const std::vector<std::string>& allowed_hosts_setting,
                                 const std::vector<std::string>& allowed_origins_setting) {
  OriginPolicy p;
  for (const auto& n : names) {
    std::string h = split_host_port(n).host;
    if (!h.empty()) p.names.push_back(std::move(h));
  }
  for (const auto& n : p.names) {
    if (!ends_with(n, ".ts.net")) continue;
    size_t dot = n.find('.');
    if (n.size() - dot - 1 < 7) continue;
    std::string suffix = n.substr(dot + 1);
    if (std::find(p.tailnet_suffixes.begin(), p.tailnet_suffixes.end(), suffix) == p.tailnet_suffixes.end()) {
      p.tailnet_suffixes.push_back(std::move(suffix));
    }
  }
  origin_list_fold_a(allowed_hosts_setting, p.allowed_hosts);
  origin_list_fold_b(allowed_origins_setting, p.allowed_origins);
  return p;
}

bool origin_is_forwarded_app(const OriginPolicy& policy, const std::optional<ParsedOrigin>& origin) {
  if (!origin) return false;
  const uint16_t port = origin->effective_port();
  return std::find(policy.forward_origin_ports.begin(), policy.forward_origin_ports.end(), port) !=
         policy.forward_origin_ports.end();
}

std::optional<std::string> origin_guard(const OriginPolicy& policy, std::string_view path,
                                        const std::optional<std::string_view>& host,
                                        const std::optional<std::string_view>& origin) {
  std::optional<HostPort> hp;
  if (host) {
    hp = split_host_port(*host);
    if (!host_is_allowed(policy, hp->host)) return host_refusal(hp->host);
  }
  if (!origin) return std::nullopt;
  std::string_view o = text::trim(*origin);
  std::string lowered = text::ascii_lower(o);
  auto r = origin_parse(lowered);
  bool same = false;
  if (hp && r && r->host == hp->host) {
    same = r->effective_port() == hp->port.value_or(r->default_port);
  }
  // The listener's own pages; a forwarded app's are served by listeners of
  // their own and never reach this check as such.
  if (same) return std::nullopt;
  // A forwarded app's page is no page of the host's on any route: it could
  // otherwise act with the owner's cookie or tailnet identity.
  if (origin_is_forwarded_app(policy, r)) return forwarded_refusal(o);
  if (path.starts_with("/.well-known/") || path == "/oauth/register" || path == "/oauth/token" ||
      path == "/oauth/revoke") {
    return std::nullopt;
  }
  if (origin_allowed_by_list(policy, lowered)) return std::nullopt;
  if (path == "/mcp" && r && host_is_loopback(r->host)) return std::nullopt;
  return origin_refusal(o);
}

std::optional<std::string> origin_check_wt_with(const OriginPolicy& policy, std::string_view authority,
                                                const std::optional<std::string_view>& origin) {
  std::string a = split_host_port(authority).host;
  if (!host_is_allowed(policy, a)) return "the host " + a + " isn't one of this computer's names";
  if (!origin) return std::nullopt;
  std::string_view o = text::trim(*origin);
  std::string lowered = text::ascii_lower(o);
  std::string foreign = "a page at " + std::string(o) + " isn't Quelt's own";
  if (origin_is_forwarded_app(policy, origin_parse(lowered))) return foreign;
  if (origin_allowed_by_list(policy, lowered)) return std::nullopt;
  auto r = origin_parse(lowered);
  if (!r) return foreign;
  const std::string& h = r->host;
  if (h == a || host_is_loopback(h)) return std::nullopt;
  for (const auto& n : policy.names) {
    if (h == n) return std::nullopt;
  }
  for (const auto& s : policy.tailnet_suffixes) {
    if (under_suffix(h, s)) return std::nullopt;
  }
  if (is_tailscale_ip(h)) return std::nullopt;
  for (const auto& e : policy.allowed_hosts) {
    if (allowed_by_entry(h, e, false)) return std::nullopt;
  }
  return foreign;
}

bool origin_is_own_page_with(const OriginPolicy& policy, std::string_view authority, std::string_view origin,
                             const std::vector<PageListener>& listeners) {
  auto r = origin_parse(text::ascii_lower(text::trim(origin)));
  if (!r || (r->scheme != "http" && r->scheme != "https")) return false;
  const uint16_t port = r->effective_port();
  auto listens_on = [&](const IpAddress& ip) {
    const IpAddress a = ip_unmapped(ip);
    return std::any_of(listeners.begin(), listeners.end(), [&](const PageListener& l) {
      if (l.port != port) return false;
      auto bound = ip_parse(l.address);
      if (!bound) return false;
      const bool any = bound->v6 ? l.address == "::" : l.address == "0.0.0.0";
      return bound->v6 == a.v6 && (any || bound->bytes == a.bytes);
    });
  };
  std::string h = r->host;
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (auto ip = ip_parse(h)) return listens_on(*ip);
  if (h == "localhost" || ends_with(h, ".localhost")) {
    return listens_on(*ip_parse("127.0.0.1")) && listens_on(*ip_parse("::1"));
  }
  const bool ours =
      std::any_of(listeners.begin(), listeners.end(), [&](const PageListener& l) { return l.port == port; });
  if (!ours) return false;
  if (h == split_host_port(authority).host) return true;
  return std::find(policy.names.begin(), policy.names.end(), h) != policy.names.end();
}

namespace {

struct Registry {
  std::mutex names_mu;
  std::vector<std::string> names;
  std::vector<uint16_t> forward_ports;  // the listeners started, under names_mu
  std::mutex cache_mu;                  // held across a rebuild; taken before names_mu
  std::shared_ptr<const OriginPolicy> cached;
  std::chrono::steady_clock::time_point built;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

void origin_add_names(const std::vector<std::string>& names) {
  Registry& r = registry();
  {
    std::lock_guard lock(r.names_mu);
    for (const auto& n : names) {
      std::string h = split_host_port(n).host;
      if (h.empty() || std::find(r.names.begin(), r.names.end(), h) != r.names.end()) continue;
      r.names.push_back(std::move(h));
    }
  }
  std::lock_guard lock(r.cache_mu);
  r.cached.reset();
}

void origin_add_forward_port(uint16_t port) {
  Registry& r = registry();
  {
    std::lock_guard lock(r.names_mu);
    if (std::find(r.forward_ports.begin(), r.forward_ports.end(), port) != r.forward_ports.end()) return;
    r.forward_ports.push_back(port);
  }
  std::lock_guard lock(r.cache_mu);
  r.cached.reset();
}

void origin_add_names(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  std::vector<std::string> names;
  if (a) names.push_back(*a);
  if (b) names.push_back(*b);
  origin_add_names(names);
}

std::shared_ptr<const OriginPolicy> origin_policy() {
  Registry& r = registry();
  std::lock_guard lock(r.cache_mu);
  auto now = std::chrono::steady_clock::now();
  if (r.cached && now - r.built < std::chrono::seconds(2)) return r.cached;
  Settings settings = settings_load();
  std::vector<std::string> names;
  std::vector<uint16_t> forward_ports;
  {
    std::lock_guard names_lock(r.names_mu);
    names = r.names;
    forward_ports = r.forward_ports;
  }
  for (uint16_t app : settings.forward_ports) forward_ports.push_back(forward_listen_port(app));
  auto policy = origin_policy_build(names, settings.allowed_hosts, settings.allowed_origins);
  policy.forward_origin_ports = std::move(forward_ports);
  r.cached = std::make_shared<const OriginPolicy>(std::move(policy));
  r.built = now;
  return r.cached;
}

std::optional<std::string> origin_check_wt(std::string_view authority, const std::optional<std::string_view>& origin) {
  auto policy = origin_policy();
  return origin_check_wt_with(*policy, authority, origin);
}

bool origin_is_own_page(std::string_view authority, std::string_view origin,
                        const std::vector<PageListener>& listeners) {
  return origin_is_own_page_with(*origin_policy(), authority, origin, listeners);
}

void origin_reset_for_tests() {
  Registry& r = registry();
  {
    std::lock_guard lock(r.names_mu);
    r.names.clear();
    r.forward_ports.clear();
  }
  std::lock_guard lock(r.cache_mu);
  r.cached.reset();
}

}  // namespace quelt::web
