// How the MCP tools turn into agent actions: the mapping as data, and the
// composition of one action's JSON object from a tool call's arguments (the
// MCP server and the MCP endpoint over HTTP both use it; the act route or
// action_from_value then read the object).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "json/record.h"

namespace quelt::messages {

enum class McpFill : uint8_t {
  kCopy,          // the argument as given, null when the call lacks it
  kBoolOrFalse,   // the argument when it is a boolean, else false
  kZeroIfAbsent,  // the argument as given, 0 when the call lacks it
  kSecondsToMs,   // a non-negative integer times 1000 (saturating), else null
};

struct McpKey {
  std::string_view key;  // the action's key
  std::string_view arg;  // the tool's argument
  McpFill fill;
};

// How the act reply of a tool's action becomes the tool's answer.
enum class ReplyKind : uint8_t {
  kInput,
  kScreenshot,
  kWait,
  kSummary,
  kHelp,
  kConfirm,
  kCheckAnswer,
  kRecording,
  kShell,
};

struct McpTool {
  std::string_view tool;
  std::string_view action;  // the action's tag
  std::span<const McpKey> keys;
  ReplyKind reply;
  bool screenshot_after;  // the tool honours `screenshot_after`
};

// Every tool that maps onto one action, in the order of the action family.
std::span<const McpTool> mcp_tools();

// The action object for one tool call (or one step of `batch`): `action`
// first, then the keys in the table's order. Nothing for a tool that names
// no action. Arguments that are not an object count as none.
std::optional<json::Any> mcp_tool_to_actions(std::string_view tool, const json::Any& arguments);

}  // namespace quelt::messages
