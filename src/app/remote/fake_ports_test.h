// Recording ports and a viewer of the test's own for the remote view's
// tests: no session task runs; the test sets the cells a session would
// and reads what was queued.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/fake_executor.h"
#include "app/remote/remote_view.h"
#include "app/remote/sent_testing.h"
#include "messages/server_msg.h"
#include "testing/temp_dir.h"

namespace quelt::app::remote {

struct FakePorts final : RemotePorts {
  bool active = true, focused = false;
  int focus_screen_calls = 0, focus_token_calls = 0, repaints = 0, cursor_shown = 0, hooks = 0, unhooks = 0;
  bool hook_ok = true;
  std::vector<std::string> titles, opened;
  uint32_t seq = 1;
  LocalClip clip;
  std::optional<std::vector<uint8_t>> png;
  std::vector<std::pair<std::string, std::optional<std::string>>> written;
  std::function<void()> escape;
  SharedFlag relative, swap;
  std::optional<viewer::CommandSender> hook_sender;
  viewer::PadSlots pads{};
  std::function<void(std::optional<std::vector<std::string>>)> picked;
  std::function<void(std::optional<int>)> trash_answer;

  bool window_active() const override { return active; }
  bool screen_focused() const override { return focused; }
  void focus_screen() override {
    ++focus_screen_calls;
    focused = true;
  }
  void focus_token_input() override {
    ++focus_token_calls;
    focused = false;
  }
  void set_title(std::string_view t) override { titles.emplace_back(t); }
  std::optional<bool> full;
  void set_full_screen(bool on) override { full = on; }
  void repaint() override { ++repaints; }
  void shell_open(const std::string& what) override { opened.push_back(what); }
  void open_computer_page(const std::string& address, const std::optional<std::string>&) override {
    pages.push_back(address);
  }
  std::vector<std::string> pages;
  uint32_t clipboard_sequence() const override { return seq; }
  LocalClip clipboard_read() override { return clip; }
  std::optional<std::vector<uint8_t>> clipboard_png(size_t) override { return png; }
  uint32_t clipboard_write(const std::string& text, const std::optional<std::string>& html) override {
    written.emplace_back(text, html);
    return ++seq;
  }
  std::vector<std::string> pictures;  // their types
  uint32_t clipboard_write_picture(const std::string& text, const std::optional<std::string>& html,
                                   const std::string& mime, const std::vector<uint8_t>&) override {
    written.emplace_back(text, html);
    pictures.push_back(mime);
    return ++seq;
  }
  std::vector<Notice> notices;
  std::vector<std::pair<std::string, std::string>> toasts;
  void notify(Notice notice) override { notices.push_back(std::move(notice)); }
  void toast(const std::string& title, const std::string& body) override { toasts.emplace_back(title, body); }
  bool hook_keys(viewer::CommandSender sender, std::function<void()> esc, SharedFlag swapped, SharedFlag rel) override {
    ++hooks;
    if (!hook_ok) return false;
    swap = std::move(swapped);
    hook_sender = std::move(sender);
    escape = std::move(esc);
    relative = std::move(rel);
    return true;
  }
  void unhook_keys() override {
    ++unhooks;
    hook_sender.reset();
  }
  void show_cursor() override { ++cursor_shown; }
  void poll_gamepads(viewer::PadSlots& out) override { out = pads; }
  std::string pick_accept;
  PickKind pick_kind = PickKind::files;
  void pick_files(std::string_view accept, PickKind kind,
                  std::function<void(std::optional<std::vector<std::string>>)> done) override {
    pick_accept = accept;
    pick_kind = kind;
    picked = std::move(done);
  }
  std::string trash_text;
  void confirm_trash(const std::string& text, std::function<void(std::optional<int>)> done) override {
    trash_text = text;
    trash_answer = std::move(done);
  }
};

// A view over a viewer of the test's own, opened and set live, with what
// it queued read back.
struct RemoteFixture {
  using json = nlohmann::ordered_json;
  testing::TempDir dir;
  testing::ScopedEnv config{"QUELT_CONFIG_DIR", (dir.path() / "cfg").string()};
  testing::ScopedEnv no_session{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  testing::ScopedEnv no_panels{"QUELT_APP_PANELS", std::nullopt};
  std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
  FakePorts ports;
  std::shared_ptr<viewer::ViewerShared> shared = std::make_shared<viewer::ViewerShared>();
  std::shared_ptr<viewer::CommandQueue> queue = std::make_shared<viewer::CommandQueue>();
  std::unique_ptr<RemoteView> view;

  // `session`: the welcome's; none for no welcome at all.
  void open(std::optional<uint64_t> session = 7, std::vector<uint32_t> display_ids = {1}) {
    viewer::Target t;
    t.name = "desk";
    t.address = "desk.lan:8443";
    view = std::make_unique<RemoteView>(viewer::Viewer(t, shared, queue), ui, ports);
    ui->run_ready();
    if (session) {
      messages::server::Welcome w;
      w.session = *session;
      shared->host.set_welcome(w);
    }
    std::vector<messages::DisplayEntry> entries(display_ids.size());
    for (size_t i = 0; i < display_ids.size(); ++i) entries[i].id = display_ids[i];
    shared->host.set_displays(std::vector<viewer::RemoteDisplay>(display_ids.size(), {0, 1920, 1080}),
                              std::move(entries));
    shared->link_state.set(viewer::LinkLive{});
    queue->take_all();
  }
  void engine_says(const viewer::ViewerEvent& event) { view->handle_host_message(event); }
  void host_says(const messages::ServerMsg& msg) { view->handle_host_message(viewer::ViewerEvent(msg)); }
  // A message as the host writes it, read as the engine reads it.
  void handle(std::string_view text) {
    auto read = viewer::viewer_event_from_json(text);
    if (!read) {
      ADD_FAILURE() << text << ": " << read.message();
      return;
    }
    view->handle_host_message(*read);
  }
  std::vector<json> messages() { return sent_controls(*queue); }
  std::vector<InputEvent> inputs() {
    std::vector<InputEvent> out;
    for (auto& c : queue->take_all())
      if (auto* i = std::get_if<viewer::command::Input>(&c)) out.push_back(i->event);
    return out;
  }
};

}  // namespace quelt::app::remote
