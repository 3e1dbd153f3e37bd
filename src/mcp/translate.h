// A tools/call as what it asks of a host: the list of displays, one agent
// action, or a batch of actions and pauses. Pure: no input or output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "mcp/json.h"
#include "messages/action.h"
#include "messages/mcp_tools.h"

namespace quelt::mcp {

using messages::ReplyKind;

inline constexpr size_t kBatchStepsMax = 20;
inline constexpr uint64_t kPauseMaxMs = 5000;
inline constexpr uint64_t kPauseDefaultMs = 500;

struct ListDisplays {};

// The action a tool asks for, or why its arguments make none (told when the
// action would run, as the host would tell it).
using PlannedAction = Result<messages::Action>;

struct Perform {
  PlannedAction action;
  Json display;  // the call's `display`, null when absent
  bool screenshot_after = false;
  ReplyKind kind = ReplyKind::kInput;
};

struct Pause {
  uint64_t ms = 0;
};

struct Step {
  std::string tool;
  PlannedAction action;
  Json display;
  ReplyKind kind = ReplyKind::kInput;
};

using BatchStep = std::variant<Pause, Step>;

struct Batch {
  std::vector<BatchStep> steps;  // 1 to 20
  bool screenshot_after = false;
};

using ToolCall = std::variant<ListDisplays, Perform, Batch>;

// Arguments that are not an object count as none. `machine` and arguments
// the tool doesn't name are ignored.
Result<ToolCall> mcp_tool_to_actions(std::string_view name, const Json& arguments);

// "wait_ms" of the question actions from `wait_seconds`.
Json mcp_wait_ms_argument(const Json& arguments);

}  // namespace quelt::mcp
