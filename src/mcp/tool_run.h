// Carries out a translated tool call through whatever runs agent actions:
// a host's agent API (standard input and output) or the gate in this
// process (over HTTP). One action at a time, on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>

#include "base/result.h"
#include "mcp/json.h"
#include "mcp/replies.h"
#include "mcp/translate.h"

namespace quelt::mcp {

struct ActionPorts {
  // One action; `count` says whether it counts against an hourly budget.
  std::function<Result<Json>(const messages::Action& action, bool count)> act;
  std::function<Result<Content>()> list_displays;
  std::function<void(uint64_t ms)> sleep;
  // The follow-up screenshot shows the reply's "Now:" and snapshot text too.
  bool full_follow_up = false;
};

// The tool result, content or error form; never fails as a whole.
Json mcp_run_tool_call(const ToolCall& call, const ActionPorts& ports);

}  // namespace quelt::mcp
