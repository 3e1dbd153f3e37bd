// The SCIM 2.0 service under /scim/v2/: ServiceProviderConfig and the Users
// and Groups endpoints, for the `scim` slot of the web assembly (which the
// sign-in host leaves empty). Other methods on these paths get the web
// server's 405.
#pragma once

#include <filesystem>
#include <optional>

#include "web/router.h"

namespace quelt::scim {

struct ScimOptions {
  // The access store deprovisioning takes passes out of: the one the
  // sessions admit by; none revokes nothing.
  std::optional<std::filesystem::path> access_store;
};

web::Router scim_router(const ScimOptions& options);

}  // namespace quelt::scim
