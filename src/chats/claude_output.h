// What the coding agent's output becomes for the chat views: event items,
// one-line summaries of tool inputs, shortened texts, the provider entry's
// account fields and models, and the usage limits. Pure functions of their
// inputs and of HOME.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "messages/chats.h"

namespace quelt::chats {

using Json = nlohmann::ordered_json;

inline constexpr size_t kTextKeepBytes = 4000;
inline constexpr size_t kSummaryChars = 200;

// `s` cut to at most `max_bytes` at a character boundary; "…" added when cut.
std::string text_cut_bytes(std::string_view s, size_t max_bytes);
// The first `max_chars` characters of `s`, without an ellipsis.
std::string text_first_chars(std::string_view s, size_t max_chars);
// Everything before the first "\n", without a "\r" just before it.
std::string_view text_first_line(std::string_view s);

// A copy with every text longer than 4000 bytes cut short.
Json json_texts_truncate(const Json& value);

// The path relative to HOME ("~/rest", separators kept), compared whole
// component by component; unchanged outside HOME or without one.
std::string chat_tilde_path(std::string_view path);
std::string chat_pattern_in_path(const Json& input, const std::string& pattern);
// One line of at most 200 characters (plus "…") saying what a tool call does.
std::string chat_tool_input_summary(std::string_view tool, const Json& input);

Json chat_text_item(std::string text);
// A "tool" item for a tool use, a "text" item for visible text, else nothing.
std::optional<Json> chat_claude_assistant_block(const Json& block);
std::optional<std::string> chat_content_block_text(const Json& block);
std::string chat_tool_result_text(const Json& content);
Json chat_tool_result_item(const Json& block);

std::optional<std::string> json_string_field(const Json& object, std::string_view key);
Json json_string_or_null(const std::optional<std::string>& text);
std::optional<std::string> json_display_name_or(const std::optional<std::string>& text, const Json& object);

// Fills the account fields and models of `entry` from the initialize
// answer's "response" object.
void chat_claude_init(messages::ChatProvider& entry, const Json& response);
std::optional<messages::ChatModelOption> chat_claude_model_choice(const Json& element);

struct RateLimitRow {
  const char* key;
  const char* label;
};
inline constexpr RateLimitRow kRateLimitRows[] = {
    {"five_hour", "5-hour"},
    {"seven_day", "Weekly"},
    {"seven_day_opus", "Weekly Opus"},
    {"seven_day_sonnet", "Weekly Sonnet"},
};
std::optional<messages::ChatLimit> chat_claude_rate_limit(const Json& usage, const RateLimitRow& row);
// The limits of a usage answer's payload, in the table's order.
std::vector<messages::ChatLimit> chat_limits_collect(const Json& usage);

}  // namespace quelt::chats
