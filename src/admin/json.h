// The JSON trees the admin answers are built from, members in the order
// they are added. Heavy: for the folder's .cc files only.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace quelt::admin {

using Json = nlohmann::ordered_json;

// Compact, with any broken UTF-8 replaced rather than thrown on.
inline std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace quelt::admin
