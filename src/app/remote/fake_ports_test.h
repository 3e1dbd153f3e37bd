// Recording ports and a viewer of the test's own for the remote view's
// tests: no session task runs; the test sets the cells a session would
// and reads what was queued.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/fake_executor.h"
#include "app/remote/remote_view.h"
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
  SharedFlag relative;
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
  uint32_t clipboard_sequence() const override { return seq; }
  LocalClip clipboard_read() override { return clip; }
  std::optional<std::vector<uint8_t>> clipboard_png(size_t) override { return png; }
  uint32_t clipboard_write(const std::string& text, const std::optional<std::string>& html) override {
    written.emplace_back(text, html);
    return ++seq;
  }
  bool hook_keys(viewer::CommandSender sender, std::function<void()> esc, SharedFlag, SharedFlag rel) override {
    ++hooks;
    if (!hook_ok) return false;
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
  void pick_files(std::function<void(std::optional<std::vector<std::string>>)> done) override {
    picked = std::move(done);
  }
  std::string trash_text;
  void confirm_trash(const std::string& text, std::function<void(std::optional<int>)> done) override {
    trash_text = text;
    trash_answer = std::move(done);
  }
};

}  // namespace quelt::app::remote
