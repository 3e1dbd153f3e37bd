#include "messages/mcp_tools.h"

#include <limits>

#include "json/nlohmann.h"

namespace quelt::messages {

namespace {

using F = McpFill;

constexpr McpKey kScreenshot[] = {{"display", "display", F::kCopy},
                                  {"max_width", "max_width", F::kCopy},
                                  {"max_height", "max_height", F::kCopy},
                                  {"marks", "marks", F::kBoolOrFalse}};
constexpr McpKey kClick[] = {{"display", "display", F::kCopy},
                             {"x", "x", F::kCopy},
                             {"y", "y", F::kCopy},
                             {"button", "button", F::kCopy},
                             {"count", "clicks", F::kCopy}};
constexpr McpKey kMove[] = {{"display", "display", F::kCopy}, {"x", "x", F::kCopy}, {"y", "y", F::kCopy}};
constexpr McpKey kDrag[] = {{"display", "display", F::kCopy},
                            {"from_x", "from_x", F::kCopy},
                            {"from_y", "from_y", F::kCopy},
                            {"to_x", "to_x", F::kCopy},
                            {"to_y", "to_y", F::kCopy}};
constexpr McpKey kScroll[] = {{"display", "display", F::kCopy},
                              {"x", "x", F::kCopy},
                              {"y", "y", F::kCopy},
                              {"dx", "dx", F::kZeroIfAbsent},
                              {"dy", "dy", F::kZeroIfAbsent}};
constexpr McpKey kType[] = {{"text", "text", F::kCopy}};
constexpr McpKey kKey[] = {{"keys", "keys", F::kCopy}};
constexpr McpKey kWait[] = {{"display", "display", F::kCopy}, {"timeout_ms", "timeout_ms", F::kCopy},
                            {"idle_ms", "idle_ms", F::kCopy}, {"change", "change", F::kBoolOrFalse},
                            {"region", "region", F::kCopy},   {"since", "since", F::kCopy}};
constexpr McpKey kSnapshot[] = {{"app", "app", F::kCopy},
                                {"all_windows", "all_windows", F::kBoolOrFalse},
                                {"max_lines", "max_lines", F::kCopy},
                                {"find", "find", F::kCopy}};
constexpr McpKey kPress[] = {{"ref", "ref", F::kCopy}};
constexpr McpKey kSetValue[] = {{"ref", "ref", F::kCopy}, {"text", "text", F::kCopy}};
constexpr McpKey kRequestHelp[] = {{"text", "message", F::kCopy}, {"wait_ms", "wait_seconds", F::kSecondsToMs}};
constexpr McpKey kConfirm[] = {{"text", "action", F::kCopy}, {"wait_ms", "wait_seconds", F::kSecondsToMs}};
constexpr McpKey kCheckAnswer[] = {{"id", "id", F::kCopy}, {"wait_ms", "wait_seconds", F::kSecondsToMs}};
constexpr McpKey kRecord[] = {
    {"seconds", "seconds", F::kCopy}, {"start", "start", F::kBoolOrFalse}, {"stop", "stop", F::kCopy}};
constexpr McpKey kRunCommand[] = {{"command", "command", F::kCopy},
                                  {"cwd", "cwd", F::kCopy},
                                  {"timeout_ms", "timeout_seconds", F::kSecondsToMs},
                                  {"stdin", "stdin", F::kCopy}};
constexpr McpKey kOpen[] = {{"app", "app", F::kCopy}, {"url", "url", F::kCopy}};
constexpr McpKey kAppLink[] = {{"app", "app", F::kCopy},
                               {"minutes", "minutes", F::kCopy},
                               {"view_only", "view_only", F::kBoolOrFalse},
                               {"anywhere", "anywhere", F::kBoolOrFalse}};

using R = ReplyKind;
constexpr McpTool kTools[] = {
    {"screenshot", "screenshot", kScreenshot, R::kScreenshot, false},
    {"click", "click", kClick, R::kInput, true},
    {"move_pointer", "move", kMove, R::kInput, true},
    {"drag", "drag", kDrag, R::kInput, true},
    {"scroll", "scroll", kScroll, R::kInput, true},
    {"type_text", "type", kType, R::kInput, true},
    {"press_keys", "key", kKey, R::kInput, true},
    {"wait_for_change", "wait_for_change", kWait, R::kWait, false},
    {"snapshot", "snapshot", kSnapshot, R::kSummary, false},
    {"press", "press", kPress, R::kSummary, true},
    {"set_value", "set_value", kSetValue, R::kSummary, true},
    {"request_help", "request_help", kRequestHelp, R::kHelp, false},
    {"confirm", "confirm", kConfirm, R::kConfirm, false},
    {"check_answer", "check_answer", kCheckAnswer, R::kCheckAnswer, false},
    {"record", "record", kRecord, R::kRecording, false},
    {"run_command", "run_command", kRunCommand, R::kShell, false},
    {"open", "open", kOpen, R::kSummary, true},
    {"list_apps", "apps", {}, R::kSummary, false},
    {"app_link", "app_link", kAppLink, R::kSummary, false},
};

nlohmann::ordered_json seconds_to_ms(const nlohmann::ordered_json& v) {
  if (!v.is_number_integer()) return nullptr;
  if (!v.is_number_unsigned() && v.get<int64_t>() < 0) return nullptr;
  uint64_t s = v.get<uint64_t>();
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  return s > kMax / 1000 ? kMax : s * 1000;
}

}  // namespace

std::span<const McpTool> mcp_tools() { return kTools; }

std::optional<json::Any> mcp_tool_to_actions(std::string_view tool, const json::Any& arguments) {
  const McpTool* found = nullptr;
  for (const McpTool& t : kTools) {
    if (t.tool == tool) found = &t;
  }
  if (!found) return std::nullopt;
  nlohmann::ordered_json args = json::to_ordered(arguments);
  if (!args.is_object()) args = nlohmann::ordered_json::object();
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["action"] = found->action;
  for (const McpKey& k : found->keys) {
    auto it = args.find(std::string(k.arg));
    bool present = it != args.end();
    auto& slot = out[std::string(k.key)];
    switch (k.fill) {
      case F::kCopy: slot = present ? *it : nlohmann::ordered_json(nullptr); break;
      case F::kBoolOrFalse: slot = present && it->is_boolean() ? *it : nlohmann::ordered_json(false); break;
      case F::kZeroIfAbsent: slot = present ? *it : nlohmann::ordered_json(0); break;
      case F::kSecondsToMs: slot = present ? seconds_to_ms(*it) : nlohmann::ordered_json(nullptr); break;
    }
  }
  return json::from_ordered(out);
}

}  // namespace quelt::messages
