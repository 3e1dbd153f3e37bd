#include "chats/claude_output.h"

#include "base/text.h"
#include "chats/home_path.h"

namespace quelt::chats {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::string string_of(const Json& object, std::string_view key) {
  return json_string_field(object, key).value_or(std::string());
}

std::optional<std::string> non_empty_string(const Json& object, std::string_view key) {
  auto s = json_string_field(object, key);
  if (!s || s->empty()) return std::nullopt;
  return s;
}

const Json& field_or_null(const Json& object, std::string_view key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::string first_string_field(const Json& input) {
  if (!input.is_object()) return {};
  for (const auto& [key, value] : input.items()) {
    if (value.is_string()) return value.get<std::string>();
  }
  return {};
}

std::string file_path_of(const Json& input) {
  auto path = json_string_field(input, "file_path");
  if (!path) path = json_string_field(input, "notebook_path");
  return path ? chat_tilde_path(*path) : std::string();
}

// The raw text of the summary by tool name; the last row takes the rest.
struct SummaryRow {
  std::initializer_list<std::string_view> tools;
  std::string (*raw)(const Json& input);
};
const SummaryRow kSummaryRows[] = {
    {{"Bash"}, [](const Json& in) { return string_of(in, "command"); }},
    {{"Read", "Edit", "Write", "MultiEdit", "NotebookEdit"}, file_path_of},
    {{"Grep", "Glob"}, [](const Json& in) { return chat_pattern_in_path(in, string_of(in, "pattern")); }},
    {{"Task", "Agent"}, [](const Json& in) { return string_of(in, "description"); }},
    {{"WebFetch"}, [](const Json& in) { return string_of(in, "url"); }},
    {{"WebSearch"}, [](const Json& in) { return string_of(in, "query"); }},
    {{"TodoWrite"}, [](const Json&) { return std::string("Update the plan"); }},
};

}  // namespace

std::string text_cut_bytes(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return std::string(s);
  size_t end = max_bytes;
  while (end > 0 && is_continuation(static_cast<unsigned char>(s[end]))) --end;
  std::string out(s.substr(0, end));
  out += kEllipsis;
  return out;
}

std::string text_first_chars(std::string_view s, size_t max_chars) {
  size_t pos = 0;
  for (size_t n = 0; n < max_chars && pos < s.size(); ++n) {
    if (!text::utf8_next(s, pos)) ++pos;
  }
  return std::string(s.substr(0, pos));
}

std::string_view text_first_line(std::string_view s) {
  const size_t lf = s.find('\n');
  if (lf == std::string_view::npos) return s;
  std::string_view line = s.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

Json json_texts_truncate(const Json& value) {
  if (value.is_string()) return text_cut_bytes(value.get_ref<const std::string&>(), kTextKeepBytes);
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& e : value) out.push_back(json_texts_truncate(e));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, v] : value.items()) out[key] = json_texts_truncate(v);
    return out;
  }
  return value;
}

std::string chat_tilde_path(std::string_view path) {
  auto rest = home_relative(path);
  if (!rest) return std::string(path);
  return "~/" + *rest;
}

std::string chat_pattern_in_path(const Json& input, const std::string& pattern) {
  auto path = json_string_field(input, "path");
  if (!path) return pattern;
  return pattern + " in " + chat_tilde_path(*path);
}

std::string chat_tool_input_summary(std::string_view tool, const Json& input) {
  std::string raw;
  bool matched = false;
  for (const auto& row : kSummaryRows) {
    for (auto name : row.tools) {
      if (name == tool) {
        raw = row.raw(input);
        matched = true;
      }
    }
  }
  if (!matched) raw = first_string_field(input);
  const std::string_view line = text_first_line(raw);
  std::string out = text_first_chars(line, kSummaryChars);
  if (out.size() < line.size()) out += kEllipsis;
  return out;
}

Json chat_text_item(std::string text) { return Json{{"kind", "text"}, {"text", std::move(text)}}; }

std::optional<Json> chat_claude_assistant_block(const Json& block) {
  const auto type = json_string_field(block, "type");
  if (type == "tool_use") {
    const auto name = json_string_field(block, "name");
    if (!name) return std::nullopt;
    const Json& input = field_or_null(block, "input");
    return Json{{"kind", "tool"},
                {"tool", json_string_or_null(json_string_field(block, "id"))},
                {"name", *name},
                {"summary", chat_tool_input_summary(*name, input)},
                {"input", json_texts_truncate(input)}};
  }
  if (type == "text") {
    auto text = json_string_field(block, "text");
    if (!text || text::trim(*text).empty()) return std::nullopt;
    return chat_text_item(std::move(*text));
  }
  return std::nullopt;
}

std::optional<std::string> chat_content_block_text(const Json& block) {
  const auto type = json_string_field(block, "type");
  if (type == "text") return json_string_field(block, "text");
  if (type == "image") return std::string("[image]");
  return std::nullopt;
}

std::string chat_tool_result_text(const Json& content) {
  if (content.is_string()) return text_cut_bytes(content.get_ref<const std::string&>(), kTextKeepBytes);
  if (!content.is_array()) return {};
  std::string joined;
  bool first = true;
  for (const auto& block : content) {
    auto text = chat_content_block_text(block);
    if (!text) continue;
    if (!first) joined += '\n';
    joined += *text;
    first = false;
  }
  return text_cut_bytes(joined, kTextKeepBytes);
}

Json chat_tool_result_item(const Json& block) {
  const Json& is_error = field_or_null(block, "is_error");
  return Json{{"kind", "toolResult"},
              {"tool", json_string_or_null(json_string_field(block, "tool_use_id"))},
              {"error", is_error.is_boolean() ? is_error.get<bool>() : false},
              {"text", chat_tool_result_text(field_or_null(block, "content"))}};
}

std::optional<std::string> json_string_field(const Json& object, std::string_view key) {
  const Json& v = field_or_null(object, key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

Json json_string_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

std::optional<std::string> json_display_name_or(const std::optional<std::string>& text, const Json& object) {
  if (text) return text;
  return json_string_field(object, "display_name");
}

void chat_claude_init(messages::ChatProvider& entry, const Json& response) {
  entry.version = non_empty_string(response, "claude_code_version");
  const Json& account = field_or_null(response, "account");
  const auto api_provider = json_string_field(account, "apiProvider");
  const bool first_party = !api_provider || api_provider->empty() || *api_provider == "firstParty";
  entry.account = non_empty_string(account, "email");
  entry.plan = non_empty_string(account, "subscriptionType");
  if (!entry.plan && !first_party) entry.plan = api_provider;
  bool signed_in = true;
  if (first_party && !entry.account && !entry.plan) signed_in = non_empty_string(account, "apiKeySource").has_value();
  entry.signed_in = signed_in;
  if (!signed_in) entry.error = "Claude Code isn't signed in here. Run `claude auth login` in the Terminal.";
  entry.models.clear();
  const Json& models = field_or_null(response, "models");
  if (models.is_array()) {
    for (const auto& m : models) {
      if (auto choice = chat_claude_model_choice(m)) entry.models.push_back(std::move(*choice));
    }
  }
}

std::optional<messages::ChatModelOption> chat_claude_model_choice(const Json& element) {
  auto value = non_empty_string(element, "value");
  if (!value) return std::nullopt;
  messages::ChatModelOption out;
  out.name = non_empty_string(element, "displayName").value_or(*value);
  out.value = std::move(*value);
  out.description = non_empty_string(element, "description");
  return out;
}

std::optional<messages::ChatLimit> chat_claude_rate_limit(const Json& usage, const RateLimitRow& row) {
  const Json& limits = field_or_null(usage, "rate_limits");
  if (!limits.is_object()) return std::nullopt;
  const Json& entry = field_or_null(limits, row.key);
  if (!entry.is_object()) return std::nullopt;
  // A const JSON's [] on a missing key reads past its members: look both up.
  const Json& used = entry.contains("utilization_precise") ? field_or_null(entry, "utilization_precise")
                                                           : field_or_null(entry, "utilization");
  if (!used.is_number()) return std::nullopt;
  return messages::ChatLimit{row.label, used.get<double>(), json_string_field(entry, "resets_at")};
}

std::vector<messages::ChatLimit> chat_limits_collect(const Json& usage) {
  std::vector<messages::ChatLimit> out;
  for (const auto& row : kRateLimitRows) {
    if (auto limit = chat_claude_rate_limit(usage, row)) out.push_back(std::move(*limit));
  }
  return out;
}

}  // namespace quelt::chats
