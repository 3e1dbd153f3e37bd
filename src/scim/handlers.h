// The SCIM endpoints, one handler each; scim_router binds them to their
// paths. Each checks the bearer before anything else it does.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "web/router.h"

namespace quelt::scim {

class ScimChanges;  // service.h
using Changes = std::shared_ptr<ScimChanges>;

// GET /scim/v2/ServiceProviderConfig
web::Handler scim_service_provider_config();

// /scim/v2/Users and /scim/v2/Users/{id}; the changes run on `changes` and
// take passes of logins that lose access out of the access store, when there is one.
using AccessStore = std::optional<std::filesystem::path>;
web::Handler scim_users_list();
web::Handler scim_user_get();
web::Handler scim_user_create(Changes changes, AccessStore store);
web::Handler scim_user_replace(Changes changes, AccessStore store);
web::Handler scim_user_patch(Changes changes, AccessStore store);
web::Handler scim_user_delete(Changes changes, AccessStore store);

// /scim/v2/Groups and /scim/v2/Groups/{id}
web::Handler scim_groups_list();
web::Handler scim_group_get();
web::Handler scim_group_create(Changes changes);
web::Handler scim_group_replace(Changes changes);
web::Handler scim_group_patch(Changes changes);
web::Handler scim_group_delete(Changes changes);

}  // namespace quelt::scim
