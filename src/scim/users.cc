// The Users endpoints. Besides the records they keep `removed` in step with
// the logins people hold, and take access away from logins that lose it.
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/log.h"
#include "base/text.h"
#include "directory/logins.h"
#include "scim/answers.h"
#include "scim/handlers.h"
#include "scim/revoke.h"
#include "scim/service.h"

namespace quelt::scim {

namespace {

using directory::Directory;
using directory::User;

std::optional<size_t> user_index(const Directory& d, const std::string& id) { return scim_index_of(d.users, id); }

bool name_taken(const Directory& d, std::string_view name, std::optional<size_t> self) {
  return scim_name_taken(d.users, &User::user_name, name, self);
}

std::optional<std::string> find_user(const Directory& d, const std::string& id) {
  auto i = user_index(d, id);
  if (!i) return std::nullopt;
  return scim_user_resource(d.users[*i]);
}

// The user at `index` becomes `updated` (PUT and PATCH): names stay unique,
// logins that lost their last holder go on `removed`, those held again come
// off it, and once saved the logins taken away lose their passes.
ChangeOutcome user_updated(const AccessStore& store, Directory& d, size_t index, User updated) {
  // Sign-in takes the first user holding a login: a second user of the same
  // name could sign a person in with another person's groups.
  if (text::trim(updated.user_name).empty()) return change_refused(scim_error(400, kUserNameRequired));
  if (name_taken(d, updated.user_name, index)) return change_refused(scim_error(409, kUserNameTaken));
  const std::vector<std::string> old_logins = directory::directory_user_logins(d.users[index]);
  const std::vector<std::string> new_logins = directory::directory_user_logins(updated);
  const bool deactivated = d.users[index].active && !updated.active;
  d.users[index] = updated;
  directory::directory_mark_removed(d, directory::directory_lost_logins(old_logins, new_logins, false));
  directory::directory_unmark_removed(d, new_logins);
  auto revoke = directory::directory_lost_logins(old_logins, new_logins, deactivated);
  return change_revoking_first(scim_json_response(200, scim_user_resource(updated)), [store, updated, revoke] {
    if (!revoke.empty()) scim_revoke_access(store, updated, revoke);
  });
}

// Applies a PATCH body's operations to the user; the detail of the 400 that
// stops the request, or none.
std::optional<std::string> apply_operations(User& user, const Json& body) {
  const Json& operations = scim_member(body, "Operations");
  if (!operations.is_array()) return std::nullopt;
  for (const Json& operation : operations) {
    const std::string op = text::ascii_lower(scim_text_member(operation, "op").value_or(""));
    std::optional<std::string> path = scim_text_member(operation, "path");
    if (path) path = text::ascii_lower(*path);
    const Json& value = scim_member(operation, "value");
    if (op == "add" || op == "replace") {
      if (!path) {
        scim_apply_user_attributes(user, value);
      } else {
        // A filter on the addresses is not looked at: they are replaced whole.
        scim_apply_user_attributes(user, Json::object({{path->starts_with("emails") ? "emails" : *path, value}}));
      }
    } else if (op == "remove") {
      if (!path) continue;
      if (path->starts_with("emails")) {
        user.emails.clear();
      } else if (*path == "externalid") {
        user.external_id.reset();
      } else if (*path == "displayname") {
        user.display_name.reset();
      }
    } else {
      return "unsupported operation " + op;
    }
  }
  return std::nullopt;
}

void create_user(ScimChanges& changes, const AccessStore& store, web::Request, Json body, web::Reply reply) {
  auto id = scim_new_id();
  if (!id) return reply(scim_error(500, id.message()));
  User user;
  user.id = std::move(*id);
  scim_apply_user_attributes(user, body);
  if (text::trim(user.user_name).empty()) return reply(scim_error(400, kUserNameRequired));
  scim_directory_change(
      changes,
      [store, user](Directory& d) {
        if (name_taken(d, user.user_name, std::nullopt)) return change_refused(scim_error(409, kUserNameTaken));
        d.users.push_back(user);
        directory::directory_unmark_removed(d, directory::directory_user_logins(user));
        return change_saved(scim_json_response(201, scim_user_resource(user)), [store, user] {
          spdlog::info("scim: provisioned {}", log_escape(user.user_name));
          if (!user.active) scim_revoke_access(store, user, directory::directory_user_logins(user));
        });
      },
      std::move(reply));
}

void replace_user(ScimChanges& changes, const AccessStore& store, web::Request request, Json body, web::Reply reply) {
  auto step = [store, body = std::move(body)](Directory& d, size_t index) {
    // Whatever the body leaves out is reset, except the name.
    User updated;
    updated.id = d.users[index].id;
    updated.user_name = d.users[index].user_name;
    scim_apply_user_attributes(updated, body);
    return user_updated(store, d, index, std::move(updated));
  };
  scim_record_change(changes, request, user_index, kNoSuchUser, std::move(step), std::move(reply));
}

void patch_user(ScimChanges& changes, const AccessStore& store, web::Request request, Json body, web::Reply reply) {
  auto step = [store, body = std::move(body)](Directory& d, size_t index) {
    User updated = d.users[index];
    if (auto refused = apply_operations(updated, body)) return change_refused(scim_error(400, *refused));
    return user_updated(store, d, index, std::move(updated));
  };
  scim_record_change(changes, request, user_index, kNoSuchUser, std::move(step), std::move(reply));
}

void delete_user(ScimChanges& changes, const AccessStore& store, web::Request request, web::Reply reply) {
  auto step = [store](Directory& d, size_t index) {
    User gone = d.users[index];
    d.users.erase(d.users.begin() + static_cast<std::ptrdiff_t>(index));
    for (auto& group : d.groups) std::erase(group.members, gone.id);
    directory::directory_mark_removed(d, directory::directory_user_logins(gone));
    return change_revoking_first(
        scim_no_content(), [store, gone] { scim_revoke_access(store, gone, directory::directory_user_logins(gone)); });
  };
  scim_record_change(changes, request, user_index, kNoSuchUser, std::move(step), std::move(reply));
}

}  // namespace

web::Handler scim_users_list() { return scim_list_route(scim_users_collect); }
web::Handler scim_user_get() { return scim_get_route(find_user, kNoSuchUser); }
web::Handler scim_user_create(Changes changes, AccessStore store) {
  return with_bearer_and_body(
      [changes = std::move(changes), store = std::move(store)](web::Request request, Json body, web::Reply reply) {
        create_user(*changes, store, std::move(request), std::move(body), std::move(reply));
      });
}
web::Handler scim_user_replace(Changes changes, AccessStore store) {
  return with_bearer_and_body(
      [changes = std::move(changes), store = std::move(store)](web::Request request, Json body, web::Reply reply) {
        replace_user(*changes, store, std::move(request), std::move(body), std::move(reply));
      });
}
web::Handler scim_user_patch(Changes changes, AccessStore store) {
  return with_bearer_and_body(
      [changes = std::move(changes), store = std::move(store)](web::Request request, Json body, web::Reply reply) {
        patch_user(*changes, store, std::move(request), std::move(body), std::move(reply));
      });
}
web::Handler scim_user_delete(Changes changes, AccessStore store) {
  return with_bearer([changes = std::move(changes), store = std::move(store)](web::Request request, web::Reply reply) {
    delete_user(*changes, store, std::move(request), std::move(reply));
  });
}

}  // namespace quelt::scim
