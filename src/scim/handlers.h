// The SCIM endpoints, one handler each; scim_router binds them to their
// paths. Each checks the bearer before anything else it does.
#pragma once

#include <filesystem>
#include <optional>

#include "web/router.h"

namespace quelt::scim {

// GET /scim/v2/ServiceProviderConfig
web::Handler scim_service_provider_config();

// /scim/v2/Users and /scim/v2/Users/{id}; the changes take passes of logins
// that lose access out of the access store, when there is one.
using AccessStore = std::optional<std::filesystem::path>;
web::Handler scim_users_list();
web::Handler scim_user_get();
web::Handler scim_user_create(AccessStore store);
web::Handler scim_user_replace(AccessStore store);
web::Handler scim_user_patch(AccessStore store);
web::Handler scim_user_delete(AccessStore store);

// /scim/v2/Groups and /scim/v2/Groups/{id}
web::Handler scim_groups_list();
web::Handler scim_group_get();
web::Handler scim_group_create();
web::Handler scim_group_replace();
web::Handler scim_group_patch();
web::Handler scim_group_delete();

}  // namespace quelt::scim
