// What the port forwarder changes in a request on its way to a local web
// app and in the answer on its way back: pure functions over the route
// layer's header lists, tested alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/router.h"

namespace quelt::forward {

inline constexpr std::string_view kForwardCookie = "quelt_fwd";

// Removes the headers `connection` names and the nine hop-by-hop headers;
// with `keep_upgrade`, an `upgrade` value is put back with "connection:
// upgrade".
void strip_hop_by_hop(std::vector<web::Header>& headers, bool keep_upgrade);

// Every `cookie` header merged into one without the forward cookie, or none.
void filter_cookies(std::vector<web::Header>& headers);

// The upstream target: "/" + `rest` as received, then the browser's query
// (an empty one too) when its target has one.
std::string upstream_target(std::string_view rest, std::string_view browser_target);

// Is `target` a request target in origin form that a request line can carry?
bool origin_form_ok(std::string_view target);

// A local app's `location` value as the browser must follow it: under
// "/fwd/{port}" when it points at the app itself.
std::string rewrite_location(std::string_view value, uint16_t port);
// The location rewrite applied to an answer's headers.
void rewrite_location_header(std::vector<web::Header>& headers, uint16_t port);

// Visible ASCII: bytes 0x20 to 0x7E and tab.
bool visible_ascii(std::string_view value);

}  // namespace quelt::forward
