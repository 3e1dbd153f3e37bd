// Host and Origin checks: the host answers only under its own names and takes
// browser requests only from its own pages (or pages the owner allowed).
// Pure functions over an immutable policy that is rebuilt from the settings
// at most every 2 seconds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::web {

struct HostPort {
  std::string host;              // lower case, no brackets, no trailing dots
  std::optional<uint16_t> port;  // present when written; 0 when not a number
  bool operator==(const HostPort&) const = default;
};

struct ParsedOrigin {
  std::string scheme;
  std::string host;
  std::optional<uint16_t> port;  // as written
  uint16_t default_port = 0;     // 80 for http/ws, 443 for https/wss
  uint16_t effective_port() const { return port.value_or(default_port); }
};

struct OriginPolicy {
  std::vector<std::string> names;
  std::vector<std::string> tailnet_suffixes;
  std::vector<std::string> allowed_hosts;
  std::vector<std::string> allowed_origins;
  // The ports forwarded apps are served on: their pages are no pages of the
  // host's, whatever the allowed lists say.
  std::vector<uint16_t> forward_origin_ports;
};

HostPort split_host_port(std::string_view text);
std::optional<ParsedOrigin> origin_parse(std::string_view text);
// "<scheme>://<host>:<port>" for an http(s)/ws(s) origin, else the text itself.
std::string url_split_scheme(std::string_view text);
// The authority of a URL; none without "://".
std::optional<HostPort> url_host_port(std::string_view url);
bool host_is_loopback(std::string_view host);
bool is_tailscale_ip(std::string_view host);
bool host_is_allowed(const OriginPolicy& policy, std::string_view host);

// A configured origin or host as both lists take it: trimmed, every
// trailing "/" removed, ASCII letters in lower case.
std::string origin_normalize(std::string_view text);
// The allowed-hosts setting: each normalised entry's host, in order; an entry
// giving no host is skipped.
void origin_list_fold_a(const std::vector<std::string>& entries, std::vector<std::string>& out);
// The allowed-origins setting: each normalised entry in its canonical
// "<scheme>://<host>:<port>" form, in order. An empty entry is skipped: it
// would match a request whose Origin is present but empty.
void origin_list_fold_b(const std::vector<std::string>& entries, std::vector<std::string>& out);

// Policy from its sources; `names` are normalised again here.
OriginPolicy origin_policy_build(const std::vector<std::string>& names,
                                 const std::vector<std::string>& allowed_hosts_setting,
                                 const std::vector<std::string>& allowed_origins_setting);

// The refusal text, or none when the request may go on. `path` has no query.
std::optional<std::string> origin_guard(const OriginPolicy& policy, std::string_view path,
                                        const std::optional<std::string_view>& host,
                                        const std::optional<std::string_view>& origin);
std::optional<std::string> origin_check_wt_with(const OriginPolicy& policy, std::string_view authority,
                                                const std::optional<std::string_view>& origin);

// An address and port the host's web listener is bound to ("0.0.0.0" and
// "::" take every address of their family).
struct PageListener {
  std::string address;  // canonical IP text
  uint16_t port = 0;
};

// A page of the host's own web listener: an http(s) origin whose address
// and port the host itself listens on (an IP literal the listener is bound
// to; "localhost" only when both 127.0.0.1 and ::1 are the host's at that
// port, as a browser may take either), or whose name is the one the session
// asked for (`authority`) or one of this computer's at a port the host
// listens on. Another program on this computer holds other ports and
// addresses: its pages are none of the host's. A tailnet suffix alone is no
// such name: another machine's page could be there.
bool origin_is_own_page_with(const OriginPolicy& policy, std::string_view authority, std::string_view origin,
                             const std::vector<PageListener>& listeners);
bool origin_is_own_page(std::string_view authority, std::string_view origin,
                        const std::vector<PageListener>& listeners);

// Does this origin belong to a forwarded app's listener?
bool origin_is_forwarded_app(const OriginPolicy& policy, const std::optional<ParsedOrigin>& origin);

// Process-wide names registry and policy cache.
void origin_add_names(const std::vector<std::string>& names);
// A forwarded app's listener, refused from then on even after its port
// leaves the settings: its pages may still be open.
void origin_add_forward_port(uint16_t port);
void origin_add_names(const std::optional<std::string>& a, const std::optional<std::string>& b);
std::shared_ptr<const OriginPolicy> origin_policy();
std::optional<std::string> origin_check_wt(std::string_view authority, const std::optional<std::string_view>& origin);

// For tests: forgets the registered names and the cached policy.
void origin_reset_for_tests();

// A header value as the checks take it: the text when every byte is visible
// ASCII or a tab, else the empty text.
std::string_view header_text_or_empty(std::string_view value);

}  // namespace quelt::web
