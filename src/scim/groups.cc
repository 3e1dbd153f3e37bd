// The Groups endpoints. Group changes touch neither the users nor `removed`
// and revoke nothing.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/text.h"
#include "scim/answers.h"
#include "scim/handlers.h"
#include "scim/service.h"

namespace quelt::scim {

namespace {

using directory::Directory;
using directory::DirectoryGroup;

constexpr std::string_view kMembersBracket = "members[";

std::optional<size_t> group_index(const Directory& d, const std::string& id) { return scim_index_of(d.groups, id); }

bool name_taken(const Directory& d, std::string_view name, std::optional<size_t> self) {
  return scim_name_taken(d.groups, &DirectoryGroup::display_name, name, self);
}

std::optional<std::string> find_group(const Directory& d, const std::string& id) {
  auto i = group_index(d, id);
  if (!i) return std::nullopt;
  return scim_group_resource(d.groups[*i], d.users);
}

bool has_member(const Json& object, const char* name) { return object.is_object() && object.contains(name); }

void add_members(DirectoryGroup& group, const Json& value) {
  for (std::string& id : scim_member_ids(value)) {
    if (std::find(group.members.begin(), group.members.end(), id) == group.members.end()) {
      group.members.push_back(std::move(id));
    }
  }
}

// remove with the path `members[value eq "…"]`, written in exactly that case.
bool remove_bracketed(DirectoryGroup& group, std::string_view path) {
  if (!path.starts_with(kMembersBracket) || path.size() <= kMembersBracket.size() || !path.ends_with(']')) {
    return false;
  }
  auto filter = scim_parse_filter(path.substr(kMembersBracket.size(), path.size() - kMembersBracket.size() - 1));
  if (!filter || filter->attribute != "value") return false;
  std::erase(group.members, filter->value);
  return true;
}

// Applies a PATCH body's operations to the group; the detail of the 400 that
// stops the request, or none.
std::optional<std::string> apply_operations(DirectoryGroup& group, const Json& body) {
  const Json& operations = scim_member(body, "Operations");
  if (!operations.is_array()) return std::nullopt;
  for (const Json& operation : operations) {
    const std::string op = text::ascii_lower(scim_text_member(operation, "op").value_or(""));
    const std::string sent = scim_text_member(operation, "path").value_or("");
    const std::string path = text::ascii_lower(sent);
    const Json& value = scim_member(operation, "value");
    const bool add = op == "add", replace = op == "replace";
    if ((add || replace) && path == "members") {
      if (add) {
        add_members(group, value);
      } else {
        group.members = scim_member_ids(value);
      }
    } else if ((add || replace) && path == "displayname") {
      if (value.is_string()) group.display_name = value.get<std::string>();
    } else if ((add || replace) && path.empty()) {
      if (auto name = scim_text_member(value, "displayName")) group.display_name = std::move(*name);
      if (has_member(value, "members")) {
        if (add) {
          add_members(group, scim_member(value, "members"));
        } else {
          group.members = scim_member_ids(scim_member(value, "members"));
        }
      }
    } else if (op == "remove" && path == "members") {
      auto ids = scim_member_ids(value);
      if (ids.empty()) {
        group.members.clear();
      } else {
        std::erase_if(group.members,
                      [&](const std::string& m) { return std::find(ids.begin(), ids.end(), m) != ids.end(); });
      }
    } else if (op == "remove" && path.starts_with(kMembersBracket)) {
      if (!remove_bracketed(group, sent)) return std::string("bad member filter");
    } else {
      return "unsupported operation " + op + " " + sent;
    }
  }
  return std::nullopt;
}

// The group at `index` becomes `updated` (PUT and PATCH), its name still
// its own: sign-in and access rules know groups by name.
ChangeOutcome group_updated(Directory& d, size_t index, DirectoryGroup updated) {
  if (text::trim(updated.display_name).empty()) return change_refused(scim_error(400, kDisplayNameRequired));
  if (name_taken(d, updated.display_name, index)) return change_refused(scim_error(409, kDisplayNameTaken));
  d.groups[index] = std::move(updated);
  return change_saved(scim_json_response(200, scim_group_resource(d.groups[index], d.users)));
}

void create_group(ScimChanges& changes, web::Request, Json body, web::Reply reply) {
  DirectoryGroup group;
  auto name = scim_text_member(body, "displayName");
  if (!name || text::trim(*name).empty()) return reply(scim_error(400, kDisplayNameRequired));
  auto id = scim_new_id();
  if (!id) return reply(scim_error(500, id.message()));
  group.id = std::move(*id);
  group.display_name = std::move(*name);
  group.external_id = scim_text_member(body, "externalId");
  group.members = scim_member_ids(scim_member(body, "members"));
  scim_directory_change(
      changes,
      [group](Directory& d) {
        if (name_taken(d, group.display_name, std::nullopt)) {
          return change_refused(scim_error(409, kDisplayNameTaken));
        }
        d.groups.push_back(group);
        return change_saved(scim_json_response(201, scim_group_resource(group, d.users)));
      },
      std::move(reply));
}

void replace_group(ScimChanges& changes, web::Request request, Json body, web::Reply reply) {
  auto step = [body = std::move(body)](Directory& d, size_t index) {
    DirectoryGroup updated = d.groups[index];
    if (auto name = scim_text_member(body, "displayName")) updated.display_name = std::move(*name);
    updated.external_id = scim_text_member(body, "externalId");
    updated.members = scim_member_ids(scim_member(body, "members"));
    return group_updated(d, index, std::move(updated));
  };
  scim_record_change(changes, request, group_index, kNoSuchGroup, std::move(step), std::move(reply));
}

void patch_group(ScimChanges& changes, web::Request request, Json body, web::Reply reply) {
  auto step = [body = std::move(body)](Directory& d, size_t index) {
    DirectoryGroup updated = d.groups[index];
    if (auto refused = apply_operations(updated, body)) return change_refused(scim_error(400, *refused));
    return group_updated(d, index, std::move(updated));
  };
  scim_record_change(changes, request, group_index, kNoSuchGroup, std::move(step), std::move(reply));
}

void delete_group(ScimChanges& changes, web::Request request, web::Reply reply) {
  scim_directory_change(
      changes,
      [id = request.params["id"]](Directory& d) {
        if (std::erase_if(d.groups, [&](const DirectoryGroup& g) { return g.id == id; }) == 0) {
          return change_refused(scim_error(404, kNoSuchGroup));
        }
        return change_saved(scim_no_content());
      },
      std::move(reply));
}

}  // namespace

web::Handler scim_groups_list() { return scim_list_route(scim_groups_collect); }
web::Handler scim_group_get() { return scim_get_route(find_group, kNoSuchGroup); }
web::Handler scim_group_create(Changes changes) {
  return with_bearer_and_body([changes = std::move(changes)](web::Request request, Json body, web::Reply reply) {
    create_group(*changes, std::move(request), std::move(body), std::move(reply));
  });
}
web::Handler scim_group_replace(Changes changes) {
  return with_bearer_and_body([changes = std::move(changes)](web::Request request, Json body, web::Reply reply) {
    replace_group(*changes, std::move(request), std::move(body), std::move(reply));
  });
}
web::Handler scim_group_patch(Changes changes) {
  return with_bearer_and_body([changes = std::move(changes)](web::Request request, Json body, web::Reply reply) {
    patch_group(*changes, std::move(request), std::move(body), std::move(reply));
  });
}
web::Handler scim_group_delete(Changes changes) {
  return with_bearer([changes = std::move(changes)](web::Request request, web::Reply reply) {
    delete_group(*changes, std::move(request), std::move(reply));
  });
}

}  // namespace quelt::scim
