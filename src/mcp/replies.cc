#include "mcp/replies.h"

#include <cstdint>
#include <cstdio>

#include "base/percent.h"

namespace quelt::mcp {
namespace {

using messages::ReplyKind;

const Json kNull = nullptr;

const Json& field(const Json& reply, const char* key) {
  if (!reply.is_object()) return kNull;
  auto it = reply.find(key);
  return it == reply.end() ? kNull : *it;
}

std::optional<std::string> string_field(const Json& reply, const char* key) {
  const Json& v = field(reply, key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::string json_text(const Json& reply, const char* key) { return field(reply, key).dump(); }

bool is_true(const Json& reply, const char* key) { return field(reply, key) == Json(true); }

std::optional<uint64_t> unsigned_field(const Json& reply, const char* key) {
  const Json& v = field(reply, key);
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

double number_or_zero(const Json& reply, const char* key) {
  const Json& v = field(reply, key);
  return v.is_number() ? v.get<double>() : 0.0;
}

std::optional<std::string> note_of(const Json& reply) {
  auto note = string_field(reply, "note");
  if (note && note->empty()) return std::nullopt;
  return note;
}

std::string confirm_text(const Json& reply) {
  auto note = note_of(reply);
  std::string tail = note ? " Note: " + *note : std::string();
  return (is_true(reply, "approved") ? "Approved." : "Not approved: don't do it.") + tail;
}

std::string help_text(const Json& reply) {
  auto note = note_of(reply);
  if (is_true(reply, "done")) {
    return note ? "The person says it's done: " + *note
                : "The person says it's done. Take a screenshot to see where things are.";
  }
  return note ? "The person declined: " + *note : "The person declined.";
}

Content recording_content(const Json& reply) {
  if (is_true(reply, "recording")) {
    const std::string id = json_text(reply, "id");
    return {mcp_text_item("Recording (id " + id + "). Call record with stop: " + id +
                          " to end it and get the video; it ends by itself after " + json_text(reply, "max_seconds") +
                          " seconds.")};
  }
  const auto display = unsigned_field(reply, "display");
  const auto path = string_field(reply, "path");
  std::string text = "Recorded " + one_decimal(number_or_zero(reply, "duration_ms") / 1000) + " s" +
                     (display ? " of display " + std::to_string(*display) : std::string()) + " (" +
                     one_decimal(number_or_zero(reply, "bytes") / 1048576) + " MB), saved on that computer at " +
                     path.value_or("?");
  const Json& parts = field(reply, "parts");
  if (parts.is_array() && parts.size() > 1) {
    text += " and " + std::to_string(parts.size() - 1) + " more parts (the picture size changed)";
  }
  const Json& mp4 = field(reply, "mp4");
  if (!mp4.is_string()) return {mcp_text_item(text + "; too big to send here.")};
  Json resource = Json::object();
  resource["uri"] = mcp_file_uri(path.value_or("recording.mp4"));
  resource["mimeType"] = "video/mp4";
  resource["blob"] = mp4;
  Json item = Json::object();
  item["type"] = "resource";
  item["resource"] = std::move(resource);
  return {mcp_text_item(text + "."), std::move(item)};
}

std::string shell_text(const Json& reply) {
  const std::string secs = one_decimal(number_or_zero(reply, "ms") / 1000);
  std::string text;
  const Json& code = field(reply, "exit_code");
  if (is_true(reply, "timed_out")) {
    text = "Still running after " + std::to_string(unsigned_field(reply, "timeout_ms").value_or(0) / 1000) +
           " s, so it was stopped.";
  } else if (code.is_number_integer() && (code.is_number_unsigned() ? code.get<uint64_t>() <= INT64_MAX : true)) {
    text = "Exit code " + code.dump() + " (" + secs + " s).";
  } else {
    text = "Ended by a signal (" + secs + " s).";
  }
  bool wrote = false;
  for (const char* stream : {"stdout", "stderr"}) {
    auto out = string_field(reply, stream);
    if (!out || out->empty()) continue;
    wrote = true;
    text += std::string("\n\n") + stream;
    auto dropped = unsigned_field(reply, (std::string(stream) + "_dropped").c_str());
    if (dropped && *dropped != 0) text += " (the first " + std::to_string(*dropped) + " bytes left out)";
    text += ":\n" + *out;
  }
  if (!wrote) {
    auto end = text.find('\n');
    text.insert(end == std::string::npos ? text.size() : end, " No output.");
  }
  return text;
}

}  // namespace

Json mcp_text_item(std::string text) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  return item;
}

Content mcp_screenshot_content(const Json& reply) {
  Json image = Json::object();
  image["type"] = "image";
  image["data"] = field(reply, "png");
  image["mimeType"] = "image/png";
  std::string text = "Display " + json_text(reply, "display") + ": screenshot " + json_text(reply, "width") + "\u00d7" +
                     json_text(reply, "height") + " pixels (coordinates for actions are in these pixels)";
  if (auto seq = unsigned_field(reply, "seq")) text += ", seq " + std::to_string(*seq);
  return {std::move(image), mcp_text_item(text + ".")};
}

std::string mcp_wait_result_text(const Json& reply) {
  const std::string w = json_text(reply, "waited_ms");
  const Json& changed = field(reply, "changed");
  const Json& timed_out = field(reply, "timed_out");
  std::string text;
  if (changed == Json(true) && timed_out == Json(false)) {
    text = "The screen changed; done waiting after " + w + " ms.";
  } else if (changed == Json(true) && timed_out == Json(true)) {
    text = "The screen changed, but was still changing after " + w + " ms.";
  } else if (changed == Json(true)) {
    text = "The screen changed and settled after " + w + " ms.";
  } else if (timed_out == Json(false)) {
    text = "Nothing changed; the screen was still after " + w + " ms.";
  } else {
    text = "No change in " + w + " ms.";
  }
  if (auto seq = unsigned_field(reply, "seq")) text += " seq " + std::to_string(*seq) + ".";
  return text;
}

Content mcp_act_reply_content(ReplyKind kind, const Json& reply) {
  if (is_true(reply, "pending")) {
    const std::string id = json_text(reply, "id");
    if (field(reply, "kind") == Json("confirm")) {
      return {mcp_text_item("The person hasn't answered yet (question " + id +
                            "). Don't take the action. Work on something that doesn't depend on it, or call "
                            "check_answer with id " +
                            id + " in a while.")};
    }
    return {mcp_text_item("The person hasn't done it yet (question " + id + "). Call check_answer with id " + id +
                          " in a while; carry on with anything that doesn't need it.")};
  }
  const auto now = string_field(reply, "now");
  switch (kind) {
    case ReplyKind::kInput: return {mcp_text_item(now ? "Done. Now: " + *now : "Done.")};
    case ReplyKind::kScreenshot: {
      Content c = mcp_screenshot_content(reply);
      if (now) c.push_back(mcp_text_item("Now: " + *now));
      if (auto snap = string_field(reply, "snapshot_text")) c.push_back(mcp_text_item(*snap));
      return c;
    }
    case ReplyKind::kWait: return {mcp_text_item(mcp_wait_result_text(reply))};
    case ReplyKind::kSummary: {
      const std::string t = string_field(reply, "text").value_or("Done.");
      return {mcp_text_item(now ? t + " Now: " + *now : t)};
    }
    case ReplyKind::kConfirm: return {mcp_text_item(confirm_text(reply))};
    case ReplyKind::kHelp: return {mcp_text_item(help_text(reply))};
    case ReplyKind::kCheckAnswer:
      return {mcp_text_item(field(reply, "kind") == Json("confirm") ? confirm_text(reply) : help_text(reply))};
    case ReplyKind::kRecording: return recording_content(reply);
    case ReplyKind::kShell: return {mcp_text_item(shell_text(reply))};
  }
  return {};
}

std::string mcp_step_result_line(size_t position, const std::string& tool, ReplyKind kind, const Json& reply) {
  std::string text = "done";
  if (kind == ReplyKind::kWait) text = mcp_wait_result_text(reply);
  if (kind == ReplyKind::kSummary) text = string_field(reply, "text").value_or("done");
  return std::to_string(position + 1) + ". " + tool + ": " + text;
}

BatchAnswer mcp_batch_failure_result(std::vector<std::string> lines, const Json& last_reply,
                                     const std::optional<BatchFailure>& failure) {
  auto joined = [&lines] {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
  };
  if (failure) {
    const size_t n = failure->position + 1;
    lines.push_back(std::to_string(n) + ". failed: " + failure->error);
    if (n < failure->total) {
      lines.push_back("Stopped there: steps " + std::to_string(n + 1) + "\u2013" + std::to_string(failure->total) +
                      " weren't run.");
    }
    return {std::nullopt, joined()};
  }
  if (auto now = string_field(last_reply, "now")) lines.push_back("Now: " + *now);
  return {Content{mcp_text_item(joined())}, {}};
}

messages::action::WaitForChange mcp_wait_for_change(std::optional<uint32_t> display, const Json& last_reply) {
  messages::action::WaitForChange wait;
  wait.display = display;
  wait.change = true;
  wait.idle_ms = 500;
  if (const Json& seq = field(last_reply, "seq"); seq.is_number_unsigned()) wait.since = seq.get<uint64_t>();
  wait.timeout_ms = 1500;
  return wait;
}

Content mcp_text_result(const Json& value) { return {mcp_text_item(value.dump(2))}; }

Json mcp_content_result(Content content) {
  Json r = Json::object();
  r["content"] = Json(std::move(content));
  return r;
}

Json mcp_error_result(std::string message) {
  Json r = Json::object();
  r["content"] = Json::array({mcp_text_item(std::move(message))});
  r["isError"] = true;
  return r;
}

std::string mcp_file_uri(const std::string& path) {
  std::string p = path;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  if (p.empty() || p[0] != '/') p.insert(p.begin(), '/');
  return "file://" + text::percent_encode_keeping(p, "/:");
}

}  // namespace quelt::mcp
