// The one credential of the SCIM service: the shared token in the
// `scim-token` side file, read afresh for every request.
#pragma once

#include <optional>

#include "web/router.h"

namespace quelt::scim {

// Nothing when the request may go on; else the answer to send as it is:
// 404 "SCIM isn't set up on this computer" while no token is configured
// (before any credential is looked at), 401 "bad or missing bearer token"
// unless the first Authorization header is visible ASCII (tab allowed),
// begins with "Bearer " and the rest, trimmed, equals the token (length
// first, then every byte). Nothing is logged: the header may hold a secret.
std::optional<web::Response> scim_check_bearer(const web::Request& request);

}  // namespace quelt::scim
