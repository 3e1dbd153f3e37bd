// The SCIM 2.0 service under /scim/v2/: ServiceProviderConfig and the Users
// and Groups endpoints, for the `scim` slot of the web assembly (which the
// sign-in host leaves empty). Other methods on these paths get the web
// server's 405.
#pragma once

#include "web/router.h"

namespace quelt::scim {

web::Router scim_router();

}  // namespace quelt::scim
