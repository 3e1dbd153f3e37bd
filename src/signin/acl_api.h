// GET and PUT /admin/api/acl: the owner reads the access rules in force and
// replaces acl.json. Everyone else gets 403 with an empty body before
// anything else is looked at.
#pragma once

#include <optional>

#include "tailscale/identity.h"
#include "web/router.h"

namespace boost::asio {
class io_context;
}

namespace quelt::signin {

// 415 with {"error": "send the body as JSON, with Content-Type:
// application/json"} unless the Content-Type, parameters aside, is
// application/json in any case; none when it is.
std::optional<web::Response> acl_body_json(const web::Request& request);

// The one path, GET and PUT only, for the owner `identity` knows; answered
// on `io`, which must outlive every request.
web::Router acl_router(boost::asio::io_context& io, const tailscale::IdentityContext& identity);

}  // namespace quelt::signin
