// What the other computer says, as the view drains it: each host message
// or engine event, already read as declared, changes the view's copy of the
// host's state, tells the person, or asks the host for more. Only the two
// records the host passes through (a stroke, what plays) are read here, and
// what doesn't read in them is left out.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <type_traits>

#include "app/remote/remote_view.h"
#include "app/remote/term_view.h"
#include "base/base64.h"
#include "base/text.h"
#include "messages/free_records.h"
#include "viewer/prefs.h"

namespace quelt::app::remote {

namespace {

// A non-empty line of good news.
void success(RemotePorts& ports, const std::string& text) {
  if (!text.empty()) ports.notify({Notice::Kind::success, text});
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

void RemoteView::handle_host_message(const viewer::ViewerEvent& event) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, messages::ServerMsg>) {
          std::visit(
              [&](const auto& m) {
                if constexpr (requires { on(m); }) on(m);
              },
              e);
        } else {
          on(e);
        }
      },
      event);
}

void RemoteView::on(const messages::server::Error& msg) {
  // An upload's refusal is told with the upload's own failure.
  if (msg.msg != "unauthorized" && !msg.msg.starts_with(messages::server::kUploadRefused)) {
    ports_.notify({Notice::Kind::error, msg.msg});
  }
}

void RemoteView::on(const viewer::event::Failed& e) { ports_.notify({Notice::Kind::error, e.msg}); }

void RemoteView::on(const messages::server::Notice& msg) { success(ports_, msg.msg); }

void RemoteView::on(const messages::server::MicReady&) { success(ports_, "The microphone is ready there."); }

void RemoteView::on(const messages::server::FileSaved& msg) {
  success(ports_, replace_braces("Saved there: {}", {msg.path}));
}

void RemoteView::on(const messages::server::Recording& msg) {
  recording_ = msg.on;
  if (!recording_ && msg.path) success(ports_, replace_braces("Recording saved there: {}", {*msg.path}));
}

void RemoteView::on(const messages::server::Sharp& msg) { sharp_ = msg.mode != "off"; }

void RemoteView::on(const messages::server::Privacy& msg) { privacy_ = msg.on; }

void RemoteView::on(const messages::server::Extended& msg) { extended_ = msg.on; }

void RemoteView::on(const messages::server::UpdateAvailable& msg) {
  update_version_ = msg.version.empty() ? std::nullopt : std::optional(msg.version);
}

void RemoteView::on(const messages::server::Windows& msg) { windows_ = msg.windows; }

void RemoteView::on(const messages::server::NowPlaying& msg) {
  // Only a titled record shows.
  auto shown = messages::now_playing_read(msg.info);
  if (!shown) {
    now_playing_.reset();
    return;
  }
  now_playing_ = NowPlaying{std::move(shown->title), std::move(shown->artist), shown->playing};
}

void RemoteView::on(const messages::server::AgentStatus& msg) { agent_status_ = msg.status; }

void RemoteView::on(const messages::server::AgentAnswered& msg) {
  std::erase_if(agent_asks_, [&](const auto& ask) { return ask.id == msg.id; });
}

void RemoteView::on(const messages::server::AnnotateClear& msg) {
  const std::string prefix = std::to_string(msg.sender) + ":";
  std::erase_if(strokes_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
}

void RemoteView::on(const messages::ServerTerm& msg) {
  if (term_) term_->on_host_message(msg);
}

void RemoteView::on(const viewer::event::FileSaved& e) {
  transfer_.reset();
  success(ports_, replace_braces("{} is in your Downloads", {e.name}));
}

// What was chosen is all there: said once, with the folder's files counted,
// and the files pane shows it.
void RemoteView::on(const viewer::event::Uploaded& e) {
  transfer_.reset();
  if (uploads_running_ > 0) --uploads_running_;
  std::string text = "Sent \u201c" + e.name + "\u201d";
  if (e.folder) text += e.files == 1 ? " (1 file)" : " (" + std::to_string(e.files) + " files)";
  if (e.links_left_out > 0) {
    text += e.links_left_out == 1
                ? "; 1 link in it was left out: links aren't sent"
                : "; " + std::to_string(e.links_left_out) + " links in it were left out: links aren't sent";
  }
  success(ports_, text);
  if (side_panel_ == SidePanel::files) files_refresh();
}

void RemoteView::on(const viewer::event::UploadFailed& e) {
  transfer_.reset();
  if (uploads_running_ > 0) --uploads_running_;
  ports_.notify({Notice::Kind::error, replace_braces("Couldn't send {}: {}", {e.name, e.error})});
}

void RemoteView::on(const messages::server::Chat& msg) {
  const auto welcome = viewer_.shared()->host.welcome();
  // Before a welcome the view has no number: a line with none is its own.
  const bool mine = msg.sender == (welcome ? welcome->session : 0);
  ChatLine line{msg.from, msg.text, mine};
  // A long session talks without end; only the newest lines are kept.
  if (chat_log_.size() >= kChatLogLimit)
    chat_log_.erase(chat_log_.begin(),
                    chat_log_.begin() + static_cast<ptrdiff_t>(chat_log_.size() - kChatLogLimit + 1));
  chat_log_.push_back(line);
  if (mine) return;
  if (!chat_visible_) {
    ++unread_;
    ports_.notify({Notice::Kind::success, replace_braces("{}: {}", {line.from, line.text})});
  }
  if (!ports_.window_active())
    ports_.toast(replace_braces("{} \u00b7 {}", {line.from, viewer_.target().name}), line.text);
}

void RemoteView::on(const messages::server::Files& msg) {
  if (msg.req && *msg.req != files_req_) return;  // an earlier listing's answer
  files_waiting_ = false;
  files_path_ = msg.path;
  files_entries_ = msg.entries;
  files_error_ = msg.error;
}

void RemoteView::on(const messages::server::Thumbs& msg) {
  // Only the displays the host has now keep a preview: a host that numbers
  // each new display afresh doesn't grow the map.
  const auto entries = viewer_.shared()->host.display_entries();
  auto listed = [&](uint32_t id) {
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
  };
  std::erase_if(thumbs_, [&](const auto& entry) { return !listed(entry.first); });
  for (const messages::WindowThumb& thumb : msg.thumbs) {
    auto bytes = base64::decode_canonical(thumb.png);
    if (!bytes || bytes->empty() || !listed(thumb.id)) continue;
    thumbs_[thumb.id] = std::make_shared<const std::string>(std::move(*bytes));
  }
}

void RemoteView::on(const messages::server::Annotate& msg) {
  auto piece = messages::stroke_read(msg.stroke);
  if (!piece) return;
  auto [it, made] = strokes_.try_emplace(std::to_string(msg.sender) + ":" + piece->id);
  Stroke& s = it->second;
  if (made) {
    s.id = piece->id;
    s.slot = piece->stream;
    s.rgb = parse_stroke_color(piece->color.value_or("#ff453a"));
  }
  s.last = ui_->now();
  s.points.insert(s.points.end(), piece->points.begin(), piece->points.end());
}

void RemoteView::on(const messages::server::Clipboard& msg) {
  if (msg.image) viewer_.send(messages::client::ClipboardImage{1});
  // The number read right after keeps the watcher from sending it back.
  if (msg.html || !msg.text.empty()) clip_seq_ = ports_.clipboard_write(msg.text, msg.html);
}

void RemoteView::on(const viewer::event::ClipboardImage&) {
  auto picture = viewer_.shared()->host.take_clip();
  if (!picture) return;
  const LocalClip local = ports_.clipboard_read();
  clip_seq_ = ports_.clipboard_write_picture(local.text, local.html, picture->mime, picture->data);
}

void RemoteView::on(const viewer::event::Progress& e) {
  if (e.total && *e.total == e.done) {
    transfer_.reset();
    return;
  }
  transfer_ = Transfer{e.total, e.name, e.done, e.up};
}

void RemoteView::on(const messages::server::AgentAsk& msg) {
  if (!ports_.window_active()) ports_.toast(replace_braces("An agent on {}", {viewer_.target().name}), msg.text);
  // A question asked again replaces its entry rather than listing it twice.
  auto same = std::find_if(agent_asks_.begin(), agent_asks_.end(), [&](const auto& ask) { return ask.id == msg.id; });
  if (same != agent_asks_.end())
    *same = msg;
  else
    agent_asks_.push_back(msg);
}

void RemoteView::on(const messages::server::Welcome& msg) {
  // This system's hosts read the wire's key table as sent, so Ctrl and the
  // Super key are exchanged only where the person saved it for that computer.
  const viewer::MachinePrefs prefs = viewer::load_machine_prefs(viewer_.target().address);
  swap_keys_->store(prefs.swap.value_or(false));
  if (msg.features.windows) viewer_.send(messages::client::ListWindows{});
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
  // The strip's previews now, not at the next turn of their timer: a tile
  // without one is an empty box.
  request_thumbs();
  viewport_sizes_.clear();  // the next paint sends them again
  if (!msg.computer.empty()) ports_.set_title(msg.computer + " \u00b7 Quelt");
}

}  // namespace quelt::app::remote
