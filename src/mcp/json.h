// The JSON value of the MCP layer: keys keep their insertion order, so a
// value always writes the same bytes.
#pragma once

#include <nlohmann/json.hpp>

namespace quelt::mcp {

using Json = nlohmann::ordered_json;

}  // namespace quelt::mcp
