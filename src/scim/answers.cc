#include "scim/answers.h"

#include <algorithm>

#include "json/declare.h"

namespace quelt::scim {

namespace {

constexpr std::string_view kUserSchema = "urn:ietf:params:scim:schemas:core:2.0:User";
constexpr std::string_view kGroupSchema = "urn:ietf:params:scim:schemas:core:2.0:Group";
constexpr std::string_view kListSchema = "urn:ietf:params:scim:api:messages:2.0:ListResponse";
constexpr std::string_view kErrorSchema = "urn:ietf:params:scim:api:messages:2.0:Error";

// The wire forms, members in the order clients see them.
struct Meta {
  std::string resource_type;
  std::string location;  // a path on this host
};
struct Email {
  std::string value;
  bool primary = false;
};
struct UserResource {
  std::vector<std::string> schemas;
  std::string id;
  std::string user_name;
  bool active = true;
  std::optional<std::string> display_name;
  std::optional<std::string> external_id;
  std::vector<Email> emails;
  Meta meta;
};
struct Member {
  std::string value;
  std::optional<std::string> display;
};
struct GroupResource {
  std::vector<std::string> schemas;
  std::string id;
  std::string display_name;
  std::optional<std::string> external_id;
  std::vector<Member> members;
  Meta meta;
};
struct ListEnvelope {
  std::vector<std::string> schemas;
  uint64_t total_results = 0;
  uint64_t start_index = 1;
  uint64_t items_per_page = 0;
  std::vector<json::Any> resources;
};
struct ErrorBody {
  std::vector<std::string> schemas;
  std::string status;
  std::string detail;
};

QUELT_JSON_RECORD(Meta, QUELT_K("resourceType", resource_type), QUELT_F(location));
QUELT_JSON_RECORD(Email, QUELT_F(value), QUELT_F(primary));
QUELT_JSON_RECORD(UserResource, QUELT_F(schemas), QUELT_F(id), QUELT_K("userName", user_name), QUELT_F(active),
                  QUELT_K("displayName", display_name), QUELT_K("externalId", external_id), QUELT_F(emails),
                  QUELT_F(meta));
QUELT_JSON_RECORD(Member, QUELT_F(value), QUELT_F(display));
QUELT_JSON_RECORD(GroupResource, QUELT_F(schemas), QUELT_F(id), QUELT_K("displayName", display_name),
                  QUELT_K("externalId", external_id), QUELT_F(members), QUELT_F(meta));
QUELT_JSON_RECORD(ListEnvelope, QUELT_F(schemas), QUELT_K("totalResults", total_results),
                  QUELT_K("startIndex", start_index), QUELT_K("itemsPerPage", items_per_page),
                  QUELT_K("Resources", resources));
QUELT_JSON_RECORD(ErrorBody, QUELT_F(schemas), QUELT_F(status), QUELT_F(detail));

}  // namespace

web::Response scim_json_response(int status, std::string compact_json) {
  web::Response r;
  r.status = status;
  r.set_header("Content-Type", std::string(kScimContentType));
  r.body = std::move(compact_json);
  return r;
}

web::Response scim_error(int status, std::string_view detail) {
  ErrorBody body{{std::string(kErrorSchema)}, std::to_string(status), std::string(detail)};
  return scim_json_response(status, json::to_json(body));
}

web::Response scim_no_content() {
  web::Response r;
  r.status = 204;
  return r;
}

std::string scim_user_resource(const directory::User& user) {
  UserResource r{{std::string(kUserSchema)},
                 user.id,
                 user.user_name,
                 user.active,
                 user.display_name,
                 user.external_id,
                 {},
                 {"User", "/scim/v2/Users/" + user.id}};
  for (const std::string& email : user.emails) r.emails.push_back(Email{email, r.emails.empty()});
  return json::to_json(r);
}

std::string scim_group_resource(const directory::DirectoryGroup& group, const std::vector<directory::User>& users) {
  GroupResource r{{std::string(kGroupSchema)}, group.id, group.display_name,
                  group.external_id,           {},       {"Group", "/scim/v2/Groups/" + group.id}};
  for (const std::string& id : group.members) {
    auto user = std::find_if(users.begin(), users.end(), [&](const directory::User& u) { return u.id == id; });
    r.members.push_back(Member{id, user == users.end() ? std::nullopt : std::optional(user->user_name)});
  }
  return json::to_json(r);
}

web::Response scim_list_response(const std::vector<std::string>& resources, const messages::query::ScimList& query) {
  ListEnvelope envelope{{std::string(kListSchema)}, resources.size(), messages::query::scim_start_index(query), 0, {}};
  const uint64_t skip = envelope.start_index - 1;
  const uint64_t size = messages::query::scim_count(query);
  for (uint64_t i = skip; i < resources.size() && envelope.resources.size() < size; ++i) {
    envelope.resources.push_back(json::Any::from_compact(resources[i]));
  }
  envelope.items_per_page = envelope.resources.size();
  return scim_json_response(200, json::to_json(envelope));
}

std::vector<std::string> scim_users_collect(const directory::Directory& directory,
                                            const std::optional<ScimFilter>& filter) {
  std::vector<std::string> out;
  for (const auto& user : directory.users) {
    if (scim_user_filter_matches(filter, user)) out.push_back(scim_user_resource(user));
  }
  return out;
}

std::vector<std::string> scim_groups_collect(const directory::Directory& directory,
                                             const std::optional<ScimFilter>& filter) {
  std::vector<std::string> out;
  for (const auto& group : directory.groups) {
    if (scim_group_filter_matches(filter, group)) out.push_back(scim_group_resource(group, directory.users));
  }
  return out;
}

std::string scim_service_provider_config_json() {
  return R"({"schemas":["urn:ietf:params:scim:schemas:core:2.0:ServiceProviderConfig"],)"
         R"("patch":{"supported":true},)"
         R"("bulk":{"supported":false,"maxOperations":0,"maxPayloadSize":0},)"
         R"("filter":{"supported":true,"maxResults":500},)"
         R"("changePassword":{"supported":false},"sort":{"supported":false},"etag":{"supported":false},)"
         R"("authenticationSchemes":[{"type":"oauthbearertoken","name":"Bearer token",)"
         R"("description":"quelt config scim-token"}]})";
}

}  // namespace quelt::scim
