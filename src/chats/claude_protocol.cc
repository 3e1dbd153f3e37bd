#include "chats/claude_protocol.h"

#include "base/text.h"
#include "json/nlohmann.h"

namespace quelt::chats {

namespace ev = claude_event;

namespace {

constexpr std::string_view kDenyDefault = "The user said no to this. Don't do it; ask what they'd like instead.";

std::string control_request(std::string_view id, Json request) {
  return json_compact(Json{{"type", "control_request"}, {"request_id", id}, {"request", std::move(request)}});
}

std::string control_response(Json response) {
  return json_compact(Json{{"type", "control_response"}, {"response", std::move(response)}});
}

const Json& member(const Json& object, std::string_view key) { return json::json_member_or_null(object, key); }

void user_line(const Json& msg, std::vector<ClaudeEvent>& out) {
  const Json& content = member(member(msg, "message"), "content");
  if (!content.is_array()) return;
  for (const auto& block : content) {
    if (block.is_object() && json_string_field(block, "type") == "tool_result") {
      out.push_back(ev::Item{chat_tool_result_item(block)});
    }
  }
}

void assistant_line(const Json& msg, std::vector<ClaudeEvent>& out) {
  const Json& content = member(member(msg, "message"), "content");
  if (!content.is_array()) return;
  for (const auto& block : content) {
    if (auto item = chat_claude_assistant_block(block)) out.push_back(ev::Item{std::move(*item)});
  }
}

void stream_line(const Json& msg, std::vector<ClaudeEvent>& out) {
  const Json& event = member(msg, "event");
  const Json& delta = member(event, "delta");
  if (json_string_field(event, "type") != "content_block_delta" || json_string_field(delta, "type") != "text_delta")
    return;
  if (auto text = json_string_field(delta, "text")) out.push_back(ev::Delta{std::move(*text)});
}

void system_line(const Json& msg, std::vector<ClaudeEvent>& out) {
  const auto subtype = json_string_field(msg, "subtype");
  if (subtype == "compact_boundary") {
    out.push_back(ev::Item{Json{{"kind", "note"}, {"text", "Earlier messages were summarized to make room."}}});
    return;
  }
  if (subtype != "init") return;
  ev::Init init;
  init.session = json_string_field(msg, "session_id").value_or(std::string());
  init.model = json_string_field(msg, "model");
  const Json& servers = member(msg, "mcp_servers");
  if (servers.is_array()) {
    for (const auto& server : servers) {
      if (json_string_field(server, "name") != "quelt") continue;
      init.mcp_status = json_string_field(server, "status").value_or("unknown");
      break;
    }
  }
  out.push_back(std::move(init));
}

void result_line(const Json& msg, std::vector<ClaudeEvent>& out) {
  const Json& is_error = member(msg, "is_error");
  const bool failed = is_error.is_boolean() && is_error.get<bool>();
  Json error;
  if (failed) {
    auto text = json_string_field(msg, "result");
    if (!text) text = json_string_field(msg, "subtype");
    error = json_string_or_null(text);
  }
  out.push_back(
      ev::Result{Json{{"kind", "result"}, {"ok", !failed}, {"error", error}, {"ms", member(msg, "duration_ms")}}});
}

void control_request_line(const Json& msg, std::vector<ClaudeEvent>& out) {
  std::string id = json_string_field(msg, "request_id").value_or(std::string());
  const Json& request = member(msg, "request");
  if (json_string_field(request, "subtype") != "can_use_tool") {
    out.push_back(ev::Unsupported{std::move(id)});
    return;
  }
  const std::string tool = json_string_field(request, "tool_name").value_or(std::string());
  Json input = request.is_object() && request.contains("input") ? request["input"] : Json::object();
  Json item{{"kind", "ask"},
            {"request", id},
            {"name", tool},
            {"title", json_string_or_null(json_display_name_or(json_string_field(request, "description"), request))},
            {"summary", chat_tool_input_summary(tool, input)},
            {"input", json_texts_truncate(input)}};
  out.push_back(ev::Ask{std::move(id), std::move(item), std::move(input)});
}

void control_response_line(const Json& msg, std::vector<ClaudeEvent>& out) {
  const Json& response = member(msg, "response");
  const std::string id = json_string_field(response, "request_id").value_or(std::string());
  const auto subtype = json_string_field(response, "subtype");
  if (id.size() > 10 && id.starts_with("quelt-usage") && subtype == "success") {
    out.push_back(ev::Usage{member(response, "response")});
  } else if (id.starts_with("quelt-set") && subtype == "error") {
    out.push_back(ev::SetFailed{id, json_string_field(response, "error").value_or("Claude Code said no.")});
  }
}

}  // namespace

std::string json_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string chat_claude_user_message(std::string_view text) {
  return json_compact(Json{{"type", "user"},
                           {"message", {{"role", "user"}, {"content", text}}},
                           {"parent_tool_use_id", nullptr},
                           {"session_id", ""}});
}

std::string chat_claude_initialize_request(std::string_view id) {
  return control_request(id, Json{{"subtype", "initialize"}, {"hooks", nullptr}});
}

std::string chat_claude_get_usage_request(std::string_view id) {
  return control_request(id, Json{{"subtype", "get_usage"}});
}

std::string chat_claude_interrupt_request(std::string_view id) {
  return control_request(id, Json{{"subtype", "interrupt"}});
}

std::string chat_claude_set_model_request(std::string_view id, std::string_view model) {
  return control_request(id, Json{{"subtype", "set_model"}, {"model", model}});
}

std::string chat_claude_set_permission_mode_request(std::string_view id, std::string_view mode) {
  return control_request(id, Json{{"subtype", "set_permission_mode"}, {"mode", mode}});
}

std::string chat_claude_permission_response(std::string_view id, const Json& input, bool allow,
                                            const std::optional<Json>& answers,
                                            const std::optional<std::string>& note) {
  Json decision;
  if (allow) {
    Json updated = input;
    if (answers && updated.is_object()) updated["answers"] = *answers;
    decision = Json{{"behavior", "allow"}, {"updatedInput", std::move(updated)}};
  } else {
    const std::string_view trimmed = note ? text::trim(*note) : std::string_view();
    std::string message = trimmed.empty() ? std::string(kDenyDefault) : "The user said no: " + std::string(trimmed);
    decision = Json{{"behavior", "deny"}, {"message", std::move(message)}};
  }
  return control_response(Json{{"subtype", "success"}, {"request_id", id}, {"response", std::move(decision)}});
}

std::string chat_claude_unsupported_response(std::string_view id) {
  return control_response(Json{{"subtype", "error"}, {"request_id", id}, {"error", "Not supported in Quelt"}});
}

std::vector<ClaudeEvent> chat_claude_event(std::string_view line) {
  std::vector<ClaudeEvent> out;
  const Json msg = Json::parse(line, nullptr, false);
  if (!msg.is_object()) return out;
  const Json& parent = member(msg, "parent_tool_use_id");
  const bool nested = !parent.is_null();
  const auto type = json_string_field(msg, "type");
  if (!type) return out;
  if (*type == "user") {
    if (!nested) user_line(msg, out);
  } else if (*type == "assistant") {
    if (!nested) assistant_line(msg, out);
  } else if (*type == "stream_event") {
    if (!nested) stream_line(msg, out);
  } else if (*type == "system") {
    system_line(msg, out);
  } else if (*type == "result") {
    result_line(msg, out);
  } else if (*type == "control_request") {
    control_request_line(msg, out);
  } else if (*type == "control_response") {
    control_response_line(msg, out);
  } else if (*type == "control_cancel_request") {
    if (auto id = json_string_field(msg, "request_id")) out.push_back(ev::Cancel{std::move(*id)});
  }
  return out;
}

}  // namespace quelt::chats
