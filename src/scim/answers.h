// What the SCIM service answers with: one content type, compact JSON with
// members in a fixed order, the User and Group resources made from directory
// records, the list envelope with its paging, and the error body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "directory/store.h"
#include "messages/query.h"
#include "scim/filter.h"
#include "web/router.h"

namespace quelt::scim {

inline constexpr std::string_view kScimContentType = "application/scim+json";

// Texts of the refusals the handlers share.
inline constexpr std::string_view kNoSuchUser = "no such user";
inline constexpr std::string_view kNoSuchGroup = "no such group";
inline constexpr std::string_view kUserNameRequired = "userName is required";
inline constexpr std::string_view kDisplayNameRequired = "displayName is required";
inline constexpr std::string_view kUserNameTaken = "a user with that userName exists";
inline constexpr std::string_view kDisplayNameTaken = "a group with that displayName exists";

// The status with `compact_json` as the body.
web::Response scim_json_response(int status, std::string compact_json);

// {"schemas":[…Error],"status":"404","detail":…}
web::Response scim_error(int status, std::string_view detail);

// 204 without a body.
web::Response scim_no_content();

// The resources as compact JSON.
std::string scim_user_resource(const directory::User& user);
std::string scim_group_resource(const directory::DirectoryGroup& group, const std::vector<directory::User>& users);

// The 200 list envelope: the resources from startIndex (absent or 0: 1), at
// most count of them (absent: 100, at most 500), with the total before paging.
web::Response scim_list_response(const std::vector<std::string>& resources, const messages::query::ScimList& query);

// The resources of the records that pass the filter, in file order.
std::vector<std::string> scim_users_collect(const directory::Directory& directory,
                                            const std::optional<ScimFilter>& filter);
std::vector<std::string> scim_groups_collect(const directory::Directory& directory,
                                             const std::optional<ScimFilter>& filter);

// The ServiceProviderConfig object.
std::string scim_service_provider_config_json();

}  // namespace quelt::scim
