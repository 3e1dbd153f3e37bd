// The view's own traffic beyond keys and the pointer: the modifier keys,
// the file browser's requests, agent answers, and the toolbar's toggles.
#include <array>

#include "app/remote/remote_view.h"

namespace quelt::app::remote {

void RemoteView::modifiers_changed(const Modifiers& now) {
  // The capture sends the keys itself; what changes meanwhile goes out as
  // one difference once it ends.
  if (keys_captured_) return;
  const bool swap = swap_keys_->load();
  struct Key {
    bool Modifiers::*held;
    uint16_t plain, swapped;
  };
  static constexpr std::array<Key, 4> order{{
      {&Modifiers::meta, 55, 59},
      {&Modifiers::shift, 56, 56},
      {&Modifiers::alt, 58, 58},
      {&Modifiers::ctrl, 59, 55},
  }};
  for (const Key& k : order) {
    if (now.*k.held == modifiers_sent_.*k.held) continue;
    const uint16_t code = swap ? k.swapped : k.plain;
    if (now.*k.held)
      viewer_.send_event(KeyDown{code});
    else
      viewer_.send_event(KeyUp{code});
  }
  modifiers_sent_ = now;  // Fn too, though it never goes out
}

void RemoteView::request_files(const std::string& path) {
  ++files_req_;  // wraps: only equality matters
  files_waiting_ = true;
  files_asked_ = path;
  viewer_.send(messages::client::FilesList{path, false, files_req_});
  ports_.repaint();
}

void RemoteView::files_open_entry(const FileEntry& entry) {
  if (entry.folder)
    request_files(entry.path);
  else
    viewer_.send(messages::client::FilesFetch{entry.path});
}

std::string RemoteView::parent_path(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

void RemoteView::files_up() { request_files(parent_path(files_path_)); }

void RemoteView::answer_agent(const AgentAnswer& answer) {
  viewer_.send(messages::client::AgentAnswer{answer.id, answer.ok, answer.note});
  std::erase_if(agent_asks_, [&](const auto& ask) { return ask.id == answer.id; });
  ports_.repaint();
}

void RemoteView::toggle_chat() {
  if (side_panel_ == SidePanel::chat) {
    side_panel_ = SidePanel::none;
    chat_visible_ = false;
  } else {
    side_panel_ = SidePanel::chat;
    chat_visible_ = true;
    unread_ = 0;
  }
  ports_.repaint();
}

void RemoteView::toggle_files() {
  chat_visible_ = false;
  if (side_panel_ == SidePanel::files) {
    side_panel_ = SidePanel::none;
  } else {
    side_panel_ = SidePanel::files;
    request_files(files_path_);
  }
  ports_.repaint();
}

void RemoteView::toggle_draw() {
  pen_mode_ = !pen_mode_;
  ports_.repaint();
}

void RemoteView::toggle_keys() {
  const bool on = !keys_captured_;
  if (on) ports_.focus_screen();
  set_keys_wanted(on);
}

}  // namespace quelt::app::remote
