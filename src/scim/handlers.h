// The SCIM endpoints, one handler each; scim_router binds them to their
// paths. Each checks the bearer before anything else it does.
#pragma once

#include "web/router.h"

namespace quelt::scim {

// GET /scim/v2/ServiceProviderConfig
web::Handler scim_service_provider_config();

// /scim/v2/Users and /scim/v2/Users/{id}
web::Handler scim_users_list();
web::Handler scim_user_get();
web::Handler scim_user_create();
web::Handler scim_user_replace();
web::Handler scim_user_patch();
web::Handler scim_user_delete();

// /scim/v2/Groups and /scim/v2/Groups/{id}
web::Handler scim_groups_list();
web::Handler scim_group_get();
web::Handler scim_group_create();
web::Handler scim_group_replace();
web::Handler scim_group_patch();
web::Handler scim_group_delete();

}  // namespace quelt::scim
