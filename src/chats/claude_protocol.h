// The coding agent's stream-JSON conversation: every line written to it
// (compact JSON objects, the caller adds "\n") and what each line it writes
// means, as a list of events. Keeps no state between lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "chats/claude_output.h"

namespace quelt::chats {

std::string chat_claude_user_message(std::string_view text);
std::string chat_claude_initialize_request(std::string_view id);
std::string chat_claude_get_usage_request(std::string_view id);
std::string chat_claude_interrupt_request(std::string_view id);
std::string chat_claude_set_model_request(std::string_view id, std::string_view model);
std::string chat_claude_set_permission_mode_request(std::string_view id, std::string_view mode);
std::string chat_claude_permission_response(std::string_view id, const Json& input, bool allow,
                                            const std::optional<Json>& answers, const std::optional<std::string>& note);
std::string chat_claude_unsupported_response(std::string_view id);

// JSON written compactly, bytes that are not UTF-8 replaced.
std::string json_compact(const Json& value);

namespace claude_event {
struct Item {
  Json item;
};
struct Delta {
  std::string text;
};
struct Ask {
  std::string request;
  Json item;
  Json input;
};
struct Cancel {
  std::string request;
};
struct Init {
  std::string session;
  std::optional<std::string> model;
  std::optional<std::string> mcp_status;
};
struct Result {
  Json item;
};
struct Unsupported {
  std::string request;
};
struct Usage {
  Json usage;
};
struct SetFailed {
  std::string request;
  std::string message;
};
}  // namespace claude_event

using ClaudeEvent =
    std::variant<claude_event::Item, claude_event::Delta, claude_event::Ask, claude_event::Cancel, claude_event::Init,
                 claude_event::Result, claude_event::Unsupported, claude_event::Usage, claude_event::SetFailed>;

// The events of one output line, in the order of its content; none for
// anything not recognised.
std::vector<ClaudeEvent> chat_claude_event(std::string_view line);

}  // namespace quelt::chats
