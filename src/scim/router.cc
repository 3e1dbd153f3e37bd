#include "scim/router.h"

#include "scim/answers.h"
#include "scim/handlers.h"
#include "scim/service.h"

namespace quelt::scim {

namespace {

// An identity provider may PUT a large group whole.
constexpr web::RouteOptions kBodies{2 * 1024 * 1024};

}  // namespace

web::Handler scim_service_provider_config() {
  return with_bearer(
      [](web::Request, web::Reply reply) { reply(scim_json_response(200, scim_service_provider_config_json())); });
}

web::Router scim_router(const ScimOptions& options) {
  // One queue of changes per service.
  auto changes = std::make_shared<ScimChanges>();
  web::Router r;
  r.get("/scim/v2/ServiceProviderConfig", scim_service_provider_config())
      .get("/scim/v2/Users", scim_users_list())
      .post("/scim/v2/Users", scim_user_create(changes, options.access_store), kBodies)
      .get("/scim/v2/Users/{id}", scim_user_get())
      .put("/scim/v2/Users/{id}", scim_user_replace(changes, options.access_store), kBodies)
      .route("/scim/v2/Users/{id}", web::kPatch, scim_user_patch(changes, options.access_store), kBodies)
      .del("/scim/v2/Users/{id}", scim_user_delete(changes, options.access_store))
      .get("/scim/v2/Groups", scim_groups_list())
      .post("/scim/v2/Groups", scim_group_create(changes), kBodies)
      .get("/scim/v2/Groups/{id}", scim_group_get())
      .put("/scim/v2/Groups/{id}", scim_group_replace(changes), kBodies)
      .route("/scim/v2/Groups/{id}", web::kPatch, scim_group_patch(changes), kBodies)
      .del("/scim/v2/Groups/{id}", scim_group_delete(changes));
  return r;
}

}  // namespace quelt::scim
