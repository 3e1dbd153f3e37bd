// What a browser says of where a request came from (its Sec-Fetch headers).
// Programs send none, and nothing here refuses them; these only tell apart
// what a browser made for another site's page.
#pragma once

#include "web/router.h"

namespace quelt::web {

// Another site's page made the request: "cross-site", or "same-site" for
// anything but a top-level navigation (an image, a script, a frame).
bool request_from_other_site(const Request& request);

// A top-level navigation the browser marks as such: the person opened the
// address, or followed a link to it.
bool request_is_navigation(const Request& request);

}  // namespace quelt::web
