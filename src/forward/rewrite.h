// What the port forwarder changes in a request on its way to a local web
// app and in the answer on its way back: pure functions over the route
// layer's header lists, tested alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/router.h"

namespace quelt::forward {

inline constexpr std::string_view kForwardCookie = "quelt_fwd";
// Every cookie of the host's own begins so; a forwarded app neither gets
// nor sets one.
inline constexpr std::string_view kHostCookiePrefix = "quelt_";

// Removes the headers `connection` names and the nine hop-by-hop headers;
// with `keep_upgrade`, an `upgrade` value is put back with "connection:
// upgrade".
void strip_hop_by_hop(std::vector<web::Header>& headers, bool keep_upgrade);

// Every `cookie` header merged into one without the host's cookies, or none.
void filter_cookies(std::vector<web::Header>& headers);

// The app's `set-cookie` headers without the host's cookie names and
// without any Domain attribute (the cookie stays on the name it came from).
void filter_set_cookies(std::vector<web::Header>& headers);

// What an `authorization` value may carry as a credential: the value, what
// follows its scheme, and for a base64 credential the decoded text with its
// user and password parts. White space of any kind and amount is trimmed.
std::vector<std::string> credential_candidates(std::string_view value);

// Removes every `authorization` and `proxy-authorization` header one of
// whose candidates `is_host_secret` recognises.
void drop_host_credentials(std::vector<web::Header>& headers,
                           const std::function<bool(std::string_view)>& is_host_secret);

// The forwarding headers as this listener saw the request: the browser's
// own `forwarded` and `x-forwarded-*` values are replaced.
void set_forwarded_headers(std::vector<web::Header>& headers, std::string_view caller, bool tls, std::string_view host);

// The upstream target: "/" + `rest` as received, then the browser's query
// (an empty one too) when its target has one.
std::string upstream_target(std::string_view rest, std::string_view browser_target);

// Is `target` a request target in origin form that a request line can carry?
bool origin_form_ok(std::string_view target);

// A local app's `location` value as the browser must follow it: a path of
// the app's own origin when it points at the app's local address.
std::string rewrite_location(std::string_view value, uint16_t port);
// The location rewrite applied to an answer's headers.
void rewrite_location_header(std::vector<web::Header>& headers, uint16_t port);

}  // namespace quelt::forward
