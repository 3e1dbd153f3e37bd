// The view's standing tasks (the change notice, the clipboard, strokes,
// previews, game controllers) and its one-shot prompts.
#include <algorithm>
#include <functional>
#include <memory>

#include "app/remote/remote_view.h"
#include "platform/keyring.h"
#include "viewer/prefs.h"
#include "viewer/protect.h"

namespace quelt::app::remote {

void RemoteView::start_tasks() {
  std::weak_ptr<RemoteView*> self = self_;
  auto in_view = [self](void (RemoteView::*step)()) {
    return [self, step] {
      if (auto s = self.lock()) ((*s)->*step)();
    };
  };
  // The change notice posts one turn per burst: no thread waits for it.
  auto shared = std::weak_ptr(viewer_.shared());
  ui_->post([this, self, shared, ui = ui_] {
    auto s = self.lock();
    if (!s) return;
    viewer_.shared()->changed.set_wake([self, shared, ui] {
      ui->post([self, shared] {
        auto v = self.lock();
        auto sh = shared.lock();
        if (!v || !sh) return;
        sh->changed.take();
        (*v)->on_viewer_changed();
      });
    });
  });
  timers_.push_back(std::make_unique<Timer>(ui_, kClipboardEvery, in_view(&RemoteView::push_local_clipboard)));
  timers_.push_back(std::make_unique<Timer>(ui_, kStrokesEvery, in_view(&RemoteView::expire_strokes)));
  ui_->post(in_view(&RemoteView::request_thumbs));
  timers_.push_back(std::make_unique<Timer>(ui_, kThumbsEvery, in_view(&RemoteView::request_thumbs)));
  ui_->post(in_view(&RemoteView::gamepad_turn));
}

void RemoteView::on_viewer_changed() {
  for (const auto& event : viewer_.shared()->events.drain()) handle_host_message(event);
  if (auto open = viewer_.shared()->host.take_browser_open()) ports_.shell_open(*open);
  sync_key_hooks();
  if (!token_prompted_ && std::holds_alternative<viewer::LinkRefused>(viewer_.shared()->link_state.get()) &&
      viewer_.shared()->ask_token.load()) {
    token_prompted_ = true;
    ports_.focus_token_input();
  }
  // Once per view: what it signed in with lasts only while the app runs.
  if (!session_only_said_ && viewer::viewer_secrets_session_only()) {
    session_only_said_ = true;
    const std::string missing = viewer::viewer_data_key_missing();
    Notice note{Notice::Kind::note, std::string(kSessionOnlySignIns) + missing};
    // Never unlocked unasked: the keyring's question takes the keyboard.
    if (missing == kKeyringLocked) {
      note.action = std::string(kUnlockKeyring);
      note.act = std::make_shared<const std::function<void()>>([self = std::weak_ptr(self_)] {
        if (auto s = self.lock()) (*s)->unlock_keyring();
      });
    }
    ports_.notify(std::move(note));
  }
  ports_.repaint();
}

void RemoteView::unlock_keyring() {
  viewer::viewer_data_key_unlock([self = std::weak_ptr(self_), ui = ui_](std::string missing) {
    ui->post([self, missing = std::move(missing)] {
      auto s = self.lock();
      if (!s) return;
      (*s)->ports_.notify(missing.empty() ? Notice{Notice::Kind::success, std::string(kKeyringUnlocked)}
                                          : Notice{Notice::Kind::note, std::string(kSessionOnlySignIns) + missing});
    });
  });
}

void RemoteView::push_local_clipboard() {
  // Only the view shown sends: what is copied while working on one computer
  // never reaches the others open beside it.
  if (!video_on_ || !ports_.window_active() || !live()) return;
  const auto welcome = viewer_.shared()->host.welcome();
  if (!welcome || !welcome->perms.clipboard) return;
  const uint32_t seq = ports_.clipboard_sequence();
  if (seq == clip_seq_) return;
  clip_seq_ = seq;
  LocalClip clip = ports_.clipboard_read();
  if (clip.has_picture) {
    if (auto png = ports_.clipboard_png(kClipboardPictureLimit); png && png->size() <= kClipboardPictureLimit) {
      viewer_.send_blob("image/png", std::move(*png), clip.text, false);
      return;
    }
  }
  if (!clip.text.empty() || clip.html) {
    viewer_.send(messages::client::Clipboard{clip.text, clip.html, false});
  }
}

void RemoteView::expire_strokes() {
  if (strokes_.empty()) return;
  const auto now = ui_->now();
  std::erase_if(strokes_, [&](const auto& entry) { return now - entry.second.last >= kStrokeLife; });
  ports_.repaint();
}

void RemoteView::request_thumbs() {
  if (video_on_ && previews_ && viewer_.shared()->host.display_entries().size() >= 2 && live())
    viewer_.send(messages::client::Thumbs{});
}

void RemoteView::gamepad_turn() {
  viewer::PadSlots polled{};
  ports_.poll_gamepads(polled);
  const bool any = std::any_of(polled.begin(), polled.end(), [](const auto& p) { return p.connected; });
  std::weak_ptr<RemoteView*> self = self_;
  ui_->post_after(any ? kPadsBusyEvery : kPadsIdleEvery, [self, polled] {
    auto s = self.lock();
    if (!s) return;
    (*s)->forward_gamepads(polled);
    (*s)->gamepad_turn();
  });
}

void RemoteView::forward_gamepads(const viewer::PadSlots& polled) {
  // While hidden the last sent states stay: showing again sends what changed.
  if (!video_on_ || !ports_.window_active() || !feature("gamepad")) return;
  const viewer::CommandSender sender = viewer_.sender();
  viewer::gamepad_changes(pads_sent_, polled, [&](const InputEvent& e) { sender.send_event(e); });
}

void RemoteView::upload_paths(std::optional<std::vector<std::string>> paths, std::optional<std::string> folder) {
  if (!paths) return;
  for (std::string& p : *paths) {
    ++uploads_running_;
    viewer_.upload(std::move(p), folder);
  }
}

std::optional<std::string> RemoteView::close_question() const {
  if (uploads_running_ > 0) {
    return "What you're sending hasn't all reached " + computer_name() +
           " yet. Close anyway? What hasn't arrived is lost.";
  }
  if (transfer_ && !transfer_->upload) {
    return "\u201c" + transfer_->name + "\u201d is still arriving from " + computer_name() +
           ". Close anyway? It won't be saved.";
  }
  return std::nullopt;
}

void RemoteView::send_files_prompt(PickKind kind) {
  std::weak_ptr<RemoteView*> self = self_;
  ports_.pick_files("Send", kind, [self](std::optional<std::vector<std::string>> paths) {
    if (auto s = self.lock()) (*s)->upload_paths(std::move(paths), std::nullopt);
  });
}

void RemoteView::upload_here_prompt(std::string folder, PickKind kind) {
  std::weak_ptr<RemoteView*> self = self_;
  ports_.pick_files("Send here", kind,
                    [self, folder = std::move(folder)](std::optional<std::vector<std::string>> paths) {
                      if (auto s = self.lock()) (*s)->upload_paths(std::move(paths), folder);
                    });
}

void RemoteView::trash_prompt(std::string path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string text = "Move \u201c" + name + "\u201d to the Trash on " + viewer_.target().name + "?";
  // A weak handle: an answer after the view closed neither sends nor keeps
  // its connection open meanwhile.
  std::weak_ptr<RemoteView*> self = self_;
  ports_.confirm_trash(text, [self, path = std::move(path)](std::optional<int> choice) {
    auto s = self.lock();
    if (s && choice && *choice == 0) (*s)->viewer_.send(messages::client::FilesTrash{path});
  });
}

}  // namespace quelt::app::remote
