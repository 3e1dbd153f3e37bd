#include "mcp/translate.h"

#include <limits>

#include "json/nlohmann.h"

namespace quelt::mcp {
namespace {

constexpr std::string_view kStepTools[] = {"click",     "move_pointer",    "drag",  "scroll",
                                           "type_text", "press_keys",      "press", "set_value",
                                           "snapshot",  "wait_for_change", "open"};
// The order the refusal lists them in.
constexpr const char* kStepToolsText =
    "click, move_pointer, drag, scroll, type_text, press_keys, press, set_value, wait_for_change, snapshot, open and "
    "pause";

const messages::McpTool* find_tool(std::string_view name) {
  for (const auto& t : messages::mcp_tools()) {
    if (t.tool == name) return &t;
  }
  return nullptr;
}

bool is_step_tool(std::string_view name) {
  for (auto t : kStepTools) {
    if (t == name) return true;
  }
  return false;
}

std::optional<uint64_t> whole_non_negative(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

Json member(const Json& args, const char* key) { return json::json_member_or_null(args, key); }

Result<Perform> perform(const messages::McpTool& tool, const Json& args) {
  auto action = messages::mcp_tool_to_actions(tool.tool, json::from_ordered(args.is_object() ? args : Json::object()));
  if (!action) return make_error("unknown tool " + std::string(tool.tool));
  return Perform{messages::action_from_value(*action), member(args, "display"),
                 tool.screenshot_after && member(args, "screenshot_after") == Json(true), tool.reply};
}

Result<ToolCall> batch(const Json& args) {
  const Json steps = member(args, "steps");
  if (!steps.is_array() || steps.empty()) return make_error("steps: give a list of steps");
  if (steps.size() > kBatchStepsMax)
    return make_error("at most " + std::to_string(kBatchStepsMax) + " steps in one batch");
  Batch b;
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    const Json tool = member(steps[i], "tool");
    if (!tool.is_string()) return make_error("step " + n + ": say which tool");
    const std::string name = tool.get<std::string>();
    if (name == "pause") {
      auto ms = whole_non_negative(member(steps[i], "ms"));
      b.steps.push_back(Pause{ms ? std::min(*ms, kPauseMaxMs) : kPauseDefaultMs});
      continue;
    }
    if (!is_step_tool(name))
      return make_error("step " + n + ": " + name + " can't be batched (only " + kStepToolsText + ")");
    Json copy = steps[i];
    copy.erase("screenshot_after");
    auto p = perform(*find_tool(name), copy);
    if (!p) return p.error();
    b.steps.push_back(Step{name, std::move(p->action), std::move(p->display), p->kind});
  }
  b.screenshot_after = member(args, "screenshot_after") == Json(true);
  return ToolCall(std::move(b));
}

}  // namespace

Result<ToolCall> mcp_tool_to_actions(std::string_view name, const Json& arguments) {
  if (name == "list_displays") return ToolCall(ListDisplays{});
  if (name == "batch") return batch(arguments);
  const auto* tool = find_tool(name);
  if (!tool) return make_error("unknown tool " + std::string(name));
  auto p = perform(*tool, arguments);
  if (!p) return p.error();
  return ToolCall(std::move(*p));
}

Json mcp_wait_ms_argument(const Json& arguments) {
  auto s = whole_non_negative(member(arguments, "wait_seconds"));
  if (!s) return nullptr;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  return *s > kMax / 1000 ? kMax : *s * 1000;
}

}  // namespace quelt::mcp
