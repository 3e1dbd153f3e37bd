#include "mcp/tool_run.h"

#include <limits>

namespace quelt::mcp {
namespace {

// The call's `display`: none when absent.
Result<std::optional<uint32_t>> display_number(const Json& display) {
  if (display.is_null()) return std::optional<uint32_t>();
  if (display.is_number_unsigned() && display.get<uint64_t>() <= std::numeric_limits<uint32_t>::max()) {
    return std::optional<uint32_t>(display.get<uint32_t>());
  }
  return make_error("display: give a display number");
}

// The settle wait, whose outcome is dropped, then the screenshot.
Result<Content> follow_up(const ActionPorts& ports, const Json& display_value, const Json& last_reply) {
  auto display = display_number(display_value);
  if (!display) return display.error();
  (void)ports.act(mcp_wait_for_change(*display, last_reply), false);
  messages::action::Screenshot shot;
  shot.display = *display;
  auto reply = ports.act(shot, false);
  if (!reply) return reply.error();
  return ports.full_follow_up ? mcp_act_reply_content(ReplyKind::kScreenshot, *reply) : mcp_screenshot_content(*reply);
}

Json with_follow_up(Content content, bool wanted, const ActionPorts& ports, const Json& display, const Json& reply) {
  if (wanted) {
    auto more = follow_up(ports, display, reply);
    if (!more) return mcp_error_result(more.message());
    content.insert(content.end(), more->begin(), more->end());
  }
  return mcp_content_result(std::move(content));
}

Json run_batch(const Batch& batch, const ActionPorts& ports) {
  std::vector<std::string> lines;
  Json last_reply = nullptr;
  Json last_display = nullptr;
  bool count = true;  // a batch counts once, at its first action
  for (size_t i = 0; i < batch.steps.size(); ++i) {
    if (const auto* pause = std::get_if<Pause>(&batch.steps[i])) {
      ports.sleep(pause->ms);
      lines.push_back(std::to_string(i + 1) + ". pause: " + std::to_string(pause->ms) + " ms");
      continue;
    }
    const auto& step = std::get<Step>(batch.steps[i]);
    auto reply = step.action ? ports.act(*step.action, count) : Result<Json>(step.action.error());
    count = false;
    if (!reply) {
      auto answer =
          mcp_batch_failure_result(std::move(lines), last_reply, BatchFailure{i, batch.steps.size(), reply.message()});
      return mcp_error_result(std::move(answer.error));
    }
    lines.push_back(mcp_step_result_line(i, step.tool, step.kind, *reply));
    if (!step.display.is_null()) last_display = step.display;
    last_reply = std::move(*reply);
  }
  auto answer = mcp_batch_failure_result(std::move(lines), last_reply, std::nullopt);
  return with_follow_up(std::move(*answer.content), batch.screenshot_after, ports, last_display, last_reply);
}

}  // namespace

Json mcp_run_tool_call(const ToolCall& call, const ActionPorts& ports) {
  if (std::holds_alternative<ListDisplays>(call)) {
    auto content = ports.list_displays();
    return content ? mcp_content_result(std::move(*content)) : mcp_error_result(content.message());
  }
  if (const auto* p = std::get_if<Perform>(&call)) {
    if (!p->action) return mcp_error_result(p->action.message());
    auto reply = ports.act(*p->action, true);
    if (!reply) return mcp_error_result(reply.message());
    return with_follow_up(mcp_act_reply_content(p->kind, *reply), p->screenshot_after, ports, p->display, *reply);
  }
  return run_batch(std::get<Batch>(call), ports);
}

}  // namespace quelt::mcp
