// What a remote view asks of its window and of this computer's desktop:
// the Qt side in the app, recording fakes in tests. Everything is called
// on the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/notice.h"
#include "viewer/gamepads.h"
#include "viewer/shared.h"

namespace quelt::app::remote {

// The local clipboard as read once: no text reads as empty, no HTML as none.
struct LocalClip {
  std::string text;
  std::optional<std::string> html;
  bool has_picture = false;
};

// The two flags the key capture shares with the view.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// What a picker of local things to send offers.
enum class PickKind { files, folder };

class RemotePorts {
 public:
  virtual ~RemotePorts() = default;

  // ---- the window and the screen element
  virtual bool window_active() const = 0;
  virtual bool screen_focused() const = 0;
  virtual void focus_screen() = 0;
  virtual void focus_token_input() = 0;
  virtual void set_title(std::string_view title) = 0;
  virtual void set_full_screen(bool on) = 0;
  virtual void repaint() = 0;
  // An address or a path the host asked to open here.
  virtual void shell_open(const std::string& what) = 0;
  // The computer's own web page: the first of its base addresses that
  // answers, worked out off the UI thread, then opened as `shell_open` does.
  virtual void open_computer_page(const std::string& address, const std::optional<std::string>& known_ip) = 0;

  // ---- the clipboard: a number raised on every change, then its content
  virtual uint32_t clipboard_sequence() const = 0;
  virtual LocalClip clipboard_read() = 0;
  // The picture as PNG; none when it can't be had. `limit` lets a port stop
  // early: anything longer is not sent.
  virtual std::optional<std::vector<uint8_t>> clipboard_png(size_t limit) = 0;
  // The host's clipboard put here; the new sequence number.
  virtual uint32_t clipboard_write(const std::string& text, const std::optional<std::string>& html) = 0;
  // The same with the host's picture (its bytes and type) beside them.
  virtual uint32_t clipboard_write_picture(const std::string& text, const std::optional<std::string>& html,
                                           const std::string& mime, const std::vector<uint8_t>& picture) = 0;

  // ---- what the host says: the app's own notice (an error or a success;
  // an empty success shows nothing), and a desktop notification
  virtual void notify(Notice notice) = 0;
  virtual void toast(const std::string& title, const std::string& body) = 0;

  // ---- the keyboard capture of the window and the local pointer
  virtual bool hook_keys(viewer::CommandSender sender, std::function<void()> escape, SharedFlag swap,
                         SharedFlag relative) = 0;
  virtual void unhook_keys() = 0;
  virtual void show_cursor() = 0;

  // ---- game controllers, files and the Trash prompt
  virtual void poll_gamepads(viewer::PadSlots& out) = 0;
  // The paths chosen, in order; none when cancelled or failed. `accept`:
  // the picker's button ("Send", or "Send here" into a remote folder);
  // `kind`: files, or one folder sent whole.
  virtual void pick_files(std::string_view accept, PickKind kind,
                          std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  // A warning with "Move to Trash" and "Cancel": the index of the button
  // chosen; none when dismissed.
  virtual void confirm_trash(const std::string& text, std::function<void(std::optional<int>)> done) = 0;
};

}  // namespace quelt::app::remote
