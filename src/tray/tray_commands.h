// What the tray menu's rows do. Every command is one the same user can give
// over the control socket already; the menu adds no right.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "session/viewers.h"

namespace boost::asio {
class io_context;
}

namespace quelt {
class X11Clipboard;
}
namespace quelt::session {
class HostViewers;
}
namespace quelt::push {
class PushSender;
}

namespace quelt::tray {

// What the menu's commands use of the host beside them; used from the tray's thread.
struct TrayRuntime {
  boost::asio::io_context* io = nullptr;          // where the message prompt runs
  std::shared_ptr<const push::PushSender> push;   // what it sends with: the host's way to the owner's devices
  std::shared_ptr<X11Clipboard> clipboard;        // the desktop's shared one; none in a test host
  std::shared_ptr<X11Clipboard> own;              // else the tray's own, kept so that its text stays served
  std::shared_ptr<session::HostViewers> viewers;  // the host's: who is connected, the privacy screen
  std::atomic<bool> update_started{false};        // never cleared while the process runs
};

// Runs the command of a chosen row; `viewers` is the snapshot the menu was
// built from, for the rows 1000 + i. Ids that match nothing do nothing.
void tray_command_run(TrayRuntime& runtime, int32_t command, const std::vector<session::ViewerInfo>& viewers);

// "Quelt connection history (newest last)", a blank line, then the newest
// `limit` entries of the connection log, oldest first, one a line.
std::string tray_history_text(size_t limit = 500);

// The message prompt's ways out, for tests.
struct PromptHooks {
  std::function<bool()> test_mode;
  std::function<Result<uint64_t>(std::string_view)> send;  // to everyone viewing
};
PromptHooks prompt_default_hooks(std::shared_ptr<const push::PushSender> push,
                                 std::shared_ptr<const session::HostViewers> viewers);

// Asks the person at the computer for a message (zenity --entry) and sends
// it to everyone viewing; nothing in test mode, without a display, when
// cancelled or blank. Waits for the dialog off the runtime.
void tray_message_prompt(boost::asio::io_context& io, PromptHooks hooks);

}  // namespace quelt::tray
