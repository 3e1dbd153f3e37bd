// Agent replies as MCP content: texts for an agent to read, screenshots as
// images, finished recordings as embedded videos; the lines of a batch
// answer; the settle wait before a follow-up screenshot. Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "mcp/json.h"
#include "messages/action.h"
#include "messages/mcp_tools.h"

namespace quelt::mcp {

using Content = std::vector<Json>;

Json mcp_text_item(std::string text);
Content mcp_act_reply_content(messages::ReplyKind kind, const Json& reply);
Content mcp_screenshot_content(const Json& reply);
std::string mcp_wait_result_text(const Json& reply);
std::string mcp_step_result_line(size_t position, const std::string& tool, messages::ReplyKind kind, const Json& reply);

struct BatchFailure {
  size_t position = 0;  // of the failing step, from 0
  size_t total = 0;
  std::string error;
};
// Content when the batch ran to its end, else the error text.
struct BatchAnswer {
  std::optional<Content> content;
  std::string error;
};
BatchAnswer mcp_batch_failure_result(std::vector<std::string> lines, const Json& last_reply,
                                     const std::optional<BatchFailure>& failure);

// The settle wait before a follow-up screenshot: a change after the reply's
// `seq`, then half a second of quiet, at most 1.5 s.
messages::action::WaitForChange mcp_wait_for_change(std::optional<uint32_t> display, const Json& last_reply);
Content mcp_text_result(const Json& value);

// A tool result: {"content": [...]} or the error form with "isError".
Json mcp_content_result(Content content);
Json mcp_error_result(std::string message);

// "file://" and the path with forward slashes, percent-encoded.
std::string mcp_file_uri(const std::string& path);

}  // namespace quelt::mcp
