// The HTTP conventions every agent endpoint shares: the answer forms, the
// request readers, the public base URL under which a request arrived, and
// the small URL rules (redirect URIs, loopback keys, client names).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/scopes.h"
#include "web/router.h"

namespace quelt::oauth {

// {"error": …, "error_description": …} with the caller's status.
web::Response oauth_error(int status, std::string_view error, std::string_view description);
// 303 with `location`; none when the URL is not a valid header value.
std::optional<web::Response> see_other_no_store(std::string_view url);
// The MCP endpoint's 401: a challenge naming the protected-resource
// document, with `error="invalid_token"` when a token was presented.
web::Response mcp_unauthorized(std::string_view base, std::optional<std::string_view> error);
// 421 "unknown host name".
web::Response unknown_host();
// 404 with an empty body, for a quick-support host.
web::Response support_refusal();
web::Response empty(int status);

// Visible ASCII (32 to 126) and tabs only.
bool header_text_ok(std::string_view text);

std::string html_escape(std::string_view text);

// Appends each non-empty value, percent-encoded, after "?" or "&".
std::string url_append_params(std::string url,
                              const std::vector<std::pair<std::string_view, std::string_view>>& params);

// The base URL for a host header: http for the two loopback names in test
// mode, otherwise https for the host of the status record's `url` only.
std::optional<std::string> public_base_url_for(std::optional<std::string_view> host, bool test_mode,
                                               std::optional<std::string_view> status_url);
std::optional<std::string> public_base_url(const web::Request& request);
std::string https_base_from_host(std::string host);

// A loopback address, or one this computer can bind (its own LAN or tailnet
// address). Never true in test mode with QUELT_TEST_REMOTE_OWNER.
bool peer_is_local(std::string_view address);

// Registered redirect URIs: https anywhere, http only to this device, or a
// private-use app scheme; never a fragment, and printable ASCII only.
bool redirect_uri_allowed(std::string_view uri);
// "http://" + host + the rest after the authority for a loopback http URI,
// so that any port matches.
std::optional<std::string> loopback_redirect_key(std::string_view uri);
// Invisible and control characters dropped, 40 characters kept, trimmed.
std::string client_name_clean(std::string_view name);

// The token of "Authorization: Bearer <token>".
std::optional<std::string> bearer_token(const web::Request& request);
// The value of the first cookie piece that starts with "name=".
std::optional<std::string> cookie_value(const web::Request& request, std::string_view name);

// The CORS origin a path allows: "*" on public paths, a loopback page's
// own origin on /mcp, else none.
std::optional<std::string> cors_allowed_origin(std::string_view path, std::optional<std::string_view> origin);

}  // namespace quelt::oauth
