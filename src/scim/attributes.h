// Reading SCIM request bodies: the JSON value itself, a body's attributes
// applied to a user record, and the address and member lists inside them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "directory/store.h"
#include "web/router.h"

namespace quelt::scim {

using Json = nlohmann::ordered_json;

// The member of an object as a string; none when it is missing, not a
// string, or the value isn't an object.
std::optional<std::string> scim_text_member(const Json& object, const char* name);

// The member of an object; null when it is missing or the value isn't an object.
const Json& scim_member(const Json& object, const char* name);

// One UTF-8 JSON value with nothing but white space after it (members keep
// their order), or the 400 "invalid JSON: …" answer.
std::variant<Json, web::Response> scim_parse_json_body(std::string_view body);

// Each member of an object, in body order, its name ASCII lower-cased:
// userName, displayName, externalId, active (also "true"/"false" in any
// ASCII case), emails, and name.formatted while no display name is set.
// Anything else, and a value that isn't an object, changes nothing.
void scim_apply_user_attributes(directory::User& user, const Json& value);

// The strings of an array, and the string `value` of its objects, in order.
std::vector<std::string> scim_email_values(const Json& array);

// The string `value` of each object of an array, in order; no array, none.
std::vector<std::string> scim_member_ids(const Json& value);

}  // namespace quelt::scim
