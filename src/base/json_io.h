// Strict reading and pretty writing of JSON state files, kept behind this
// small interface so the readers above it do not depend on the parser.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt {

// Exactly one JSON object, optionally surrounded by spaces, tabs, CR and LF;
// any other byte before or after it (a byte-order mark included), a comment,
// invalid UTF-8 or a key given twice in any object makes it invalid.
Result<nlohmann::ordered_json> json_parse_object(std::string_view bytes);

// Two-space indentation, `": "` after keys, no line feed at the end. Fails
// on text that is not UTF-8.
Result<std::string> json_dump_pretty(const nlohmann::ordered_json& value);

}  // namespace quelt
