// The tools the MCP server offers an agent: 22 tool objects in a fixed
// order, every object's keys in the order they go on the wire.
#pragma once

#include <string>
#include <vector>

#include "mcp/json.h"

namespace quelt::mcp {

// A fresh copy of the whole catalogue; every call gives the same bytes.
Json mcp_tools_list();
// The catalogue itself, for reading it without a copy.
const Json& mcp_tools_catalogue();

Json mcp_tool_input_schema(const Json& properties, const std::vector<std::string>& required);

}  // namespace quelt::mcp
