// What the other computer says, as the view drains it: each queued message
// or engine event changes the view's copy of the host's state, tells the
// person, or asks the host for more. Wrong types read as their empty value;
// no message makes the view fail.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "app/remote/remote_view.h"
#include "app/remote/term_view.h"
#include "base/base64.h"
#include "base/text.h"
#include "json/nlohmann.h"
#include "viewer/prefs.h"

namespace quelt::app::remote {

using json = nlohmann::ordered_json;

namespace {

const json& member(const json& msg, const char* key) { return quelt::json::json_member_or_null(msg, key); }

bool is_true(const json& msg, const char* key) { return member(msg, key) == json(true); }

std::optional<uint64_t> unsigned_member(const json& msg, const char* key) {
  const json& v = member(msg, key);
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

std::optional<std::string> string_member(const json& msg, const char* key) {
  const json& v = member(msg, key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::string replace_braces(std::string_view pattern, std::initializer_list<std::string_view> parts) {
  std::string out;
  auto part = parts.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 2, "{}") == 0 && part != parts.end()) {
      out += *part++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::optional<std::string> panels_env() {
  const char* value = std::getenv("QUELT_APP_PANELS");
  if (value == nullptr || !text::utf8_valid(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

uint32_t parse_stroke_color(std::string_view text) {
  constexpr uint32_t fallback = 0xff453a;
  while (text.starts_with('#')) text.remove_prefix(1);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return fallback;
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return fallback;
  return value & 0xffffff;
}

void RemoteView::handle_host_message(const json& msg) {
  if (!msg.is_object()) return;
  const auto t = msg.find("t");
  if (t == msg.end() || !t->is_string()) return;
  const std::string& tag = t->get_ref<const std::string&>();
  auto success = [&](const std::string& text) {
    if (!text.empty()) ports_.notify(false, text);
  };
  auto error = [&](const std::string& text) { ports_.notify(true, text); };

  if (tag == "chat") {
    on_chat(msg);
  } else if (tag == "term") {
    if (term_) term_->on_host_message(msg);
  } else if (tag == "error") {
    const std::string text = quelt::json::json_get_string(msg, "msg");
    if (text != "unauthorized") error(text);
  } else if (tag == "_error") {
    error(quelt::json::json_get_string(msg, "msg"));
  } else if (tag == "notice") {
    success(quelt::json::json_get_string(msg, "msg"));
  } else if (tag == "micReady") {
    success("The microphone is ready there.");
  } else if (tag == "fileSaved") {
    success(replace_braces("Saved there: {}", {quelt::json::json_get_string(msg, "path")}));
  } else if (tag == "recording") {
    recording_ = is_true(msg, "on");
    if (auto path = string_member(msg, "path"); !recording_ && path)
      success(replace_braces("Recording saved there: {}", {*path}));
  } else if (tag == "sharp") {
    sharp_ = member(msg, "mode") != json("off");
  } else if (tag == "privacy") {
    privacy_ = is_true(msg, "on");
  } else if (tag == "extended") {
    extended_ = is_true(msg, "on");
  } else if (tag == "updateAvailable") {
    update_version_ = string_member(msg, "version");
  } else if (tag == "windows") {
    const json& list = member(msg, "windows");
    windows_ = list.is_array() ? list : json::array();
  } else if (tag == "files") {
    on_files(msg);
  } else if (tag == "thumbs") {
    on_thumbs(msg);
  } else if (tag == "nowPlaying") {
    const json& info = member(msg, "info");
    if (info.is_object() && member(info, "title").is_string())
      now_playing_ = info;
    else
      now_playing_.reset();
  } else if (tag == "agentStatus") {
    agent_status_ = member(msg, "status");
  } else if (tag == "agentAsk") {
    on_agent_ask(msg);
  } else if (tag == "agentAnswered") {
    quelt::json::json_list_remove_same_id(agent_asks_, msg);
  } else if (tag == "annotate") {
    on_annotate(msg);
  } else if (tag == "annotateClear") {
    const std::string prefix = member(msg, "sender").dump() + ":";
    std::erase_if(strokes_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
  } else if (tag == "clipboard") {
    on_clipboard(msg);
  } else if (tag == "_clipboardImage") {
    on_clipboard_image();
  } else if (tag == "_progress") {
    on_progress(msg);
  } else if (tag == "_file") {
    transfer_.reset();
    success(replace_braces("{} is in your Downloads", {quelt::json::json_get_string(msg, "name")}));
  } else if (tag == "_uploadFailed") {
    transfer_.reset();
    error(replace_braces("Couldn't send {}: {}",
                         {quelt::json::json_get_string(msg, "name"), quelt::json::json_get_string(msg, "error")}));
  } else if (tag == "welcome") {
    on_welcome(msg);
  }
  // "cursor" and every other tag: nothing here.
}

void RemoteView::on_chat(const json& msg) {
  const auto welcome = viewer_.shared()->host.welcome();
  const json session = welcome ? json(welcome->session) : json(nullptr);
  const bool mine = member(msg, "sender") == session;
  ChatLine line{quelt::json::json_get_string(msg, "from"), quelt::json::json_get_string(msg, "text"), mine};
  // A long session talks without end; only the newest lines are kept.
  if (chat_log_.size() >= kChatLogLimit)
    chat_log_.erase(chat_log_.begin(),
                    chat_log_.begin() + static_cast<ptrdiff_t>(chat_log_.size() - kChatLogLimit + 1));
  chat_log_.push_back(line);
  if (mine) return;
  if (!chat_visible_) {
    ++unread_;
    ports_.notify(false, replace_braces("{}: {}", {line.from, line.text}));
  }
  if (!ports_.window_active())
    ports_.toast(replace_braces("{} \u00b7 {}", {line.from, viewer_.target().name}), line.text);
}

void RemoteView::on_files(const json& msg) {
  const json& req = member(msg, "req");
  if (!req.is_null()) {
    const auto number = unsigned_member(msg, "req");
    if (!number || *number != files_req_) return;  // an earlier listing's answer
  }
  files_path_ = quelt::json::json_get_string(msg, "path");
  const json& entries = member(msg, "entries");
  files_entries_ = entries.is_array() ? entries : json::array();
  files_error_ = string_member(msg, "error");
}

void RemoteView::on_thumbs(const json& msg) {
  const json& list = member(msg, "thumbs");
  if (!list.is_array()) return;
  // Only the displays the host has now keep a preview: a host that numbers
  // each new display afresh doesn't grow the map.
  const auto entries = viewer_.shared()->host.display_entries();
  auto listed = [&](uint32_t id) {
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
  };
  std::erase_if(thumbs_, [&](const auto& entry) { return !listed(entry.first); });
  for (const json& element : list) {
    if (!element.is_object()) continue;
    const auto png = string_member(element, "png");
    if (!png) continue;
    auto bytes = base64::decode_canonical(*png);
    const auto id = unsigned_member(element, "id");
    if (!bytes || !id) continue;
    const auto key = static_cast<uint32_t>(*id);
    if (!listed(key)) continue;
    thumbs_[key] = std::make_shared<const std::string>(std::move(*bytes));
  }
}

void RemoteView::on_annotate(const json& msg) {
  const json& stroke = member(msg, "stroke");
  const std::string key = member(msg, "sender").dump() + ":" + member(stroke, "id").dump();
  auto [it, made] = strokes_.try_emplace(key);
  Stroke& s = it->second;
  if (made) {
    s.id = member(stroke, "id").dump();
    s.slot = unsigned_member(stroke, "stream").value_or(0);
    const json& color = member(stroke, "color");
    s.rgb = parse_stroke_color(color.is_string() ? color.get_ref<const std::string&>() : std::string("#ff453a"));
  }
  s.last = ui_->now();
  const json& points = member(stroke, "points");
  if (!points.is_array()) return;
  for (const json& p : points) {
    if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number()) continue;
    s.points.emplace_back(p[0].get<float>(), p[1].get<float>());
  }
}

void RemoteView::on_clipboard(const json& msg) {
  const std::string text = quelt::json::json_get_string(msg, "text");
  const std::optional<std::string> html = string_member(msg, "html");
  if (is_true(msg, "image")) viewer_.send(messages::client::ClipboardImage{1});
  // The number read right after keeps the watcher from sending it back.
  if (html || !text.empty()) clip_seq_ = ports_.clipboard_write(text, html);
}

void RemoteView::on_clipboard_image() {
  auto picture = viewer_.shared()->host.take_clip();
  if (!picture) return;
  const LocalClip local = ports_.clipboard_read();
  clip_seq_ = ports_.clipboard_write_picture(local.text, local.html, picture->mime, picture->data);
}

void RemoteView::on_progress(const json& msg) {
  const uint64_t done = unsigned_member(msg, "done").value_or(0);
  const auto total = unsigned_member(msg, "total");
  if (total && *total == done) {
    transfer_.reset();
    return;
  }
  transfer_ = Transfer{total, quelt::json::json_get_string(msg, "name"), done, member(msg, "dir") == json("up")};
}

void RemoteView::on_agent_ask(const json& msg) {
  if (!ports_.window_active())
    ports_.toast(replace_braces("An agent on {}", {viewer_.target().name}), quelt::json::json_get_string(msg, "text"));
  // A question asked again replaces its entry rather than listing it twice.
  auto& asks = agent_asks_.get_ref<json::array_t&>();
  auto same =
      std::find_if(asks.begin(), asks.end(), [&](const json& ask) { return !quelt::json::json_id_differs(ask, msg); });
  if (same != asks.end())
    *same = msg;
  else
    asks.push_back(msg);
}

void RemoteView::on_welcome(const json& msg) {
  // This system's hosts read the wire's key table as sent, so Ctrl and the
  // Super key are exchanged only where the person saved it for that computer.
  const viewer::MachinePrefs prefs = viewer::load_machine_prefs(viewer_.target().address);
  swap_keys_->store(prefs.swap.value_or(false));
  if (is_true(member(msg, "features"), "windows")) viewer_.send(messages::client::ListWindows{});
  if (const auto panels = panels_env()) {
    auto has = [&](std::string_view word) { return panels->find(word) != std::string::npos; };
    if (has("files"))
      side_panel_ = SidePanel::files;
    else if (has("chat"))
      side_panel_ = SidePanel::chat;
    if (has("draw")) pen_mode_ = true;
    if (has("sound")) sound_panel_ = true;
    if (has("terminal") && !term_) toggle_terminal();
    if (has("keys-off")) {
      keys_wanted_ = false;
      if (keys_captured_) ports_.unhook_keys();
      keys_captured_ = false;
    }
    if (has("mouse")) {
      const bool was = cursor_hidden_->exchange(keys_captured_);
      if (was && !keys_captured_) ports_.show_cursor();
    }
  }
  if (side_panel_ == SidePanel::files) request_files(files_path_);
  viewport_sizes_.clear();  // the next paint sends them again
  if (const std::string name = quelt::json::json_get_string(msg, "computer"); !name.empty())
    ports_.set_title(name + " \u00b7 Quelt");
}

}  // namespace quelt::app::remote
