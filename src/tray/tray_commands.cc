#include "tray/tray_commands.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <memory>

#include <spdlog/spdlog.h>

#include "access/passes.h"
#include "base/atomic_file.h"
#include "base/blocking_pool.h"
#include "base/log.h"
#include "base/text.h"
#include "desktop/x11_clipboard.h"
#include "ipc/dispatch.h"
#include "ipc/menu_entry.h"
#include "paths/paths.h"
#include "platform/process.h"
#include "platform/restart.h"
#include "session/host_viewers.h"
#include "settings/store.h"
#include "state/connlog.h"
#include "state/remote_switch.h"
#include "state/status.h"
#include "testmode/switch.h"
#include "tray/tray.h"
#include "tray/tray_menu.h"
#include "update/install.h"

namespace quelt::tray {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

std::optional<std::string> address_now() {
  auto status = status_snapshot();
  if (!status) return std::nullopt;
  return status->url;
}

std::shared_ptr<X11Clipboard> clipboard_for_copy(TrayRuntime& runtime) {
  if (runtime.clipboard) return runtime.clipboard;
  if (!runtime.own) {
    if (auto opened = X11Clipboard::open(std::nullopt)) runtime.own = std::move(*opened);
  }
  return runtime.own;
}

void history_open() {
  const fs::path path = config_dir() / "connections.txt";
  // Device names and addresses: for this user only.
  AtomicWriteOptions options;
  options.mode = 0600;
  if (!write_file_atomic(path, tray_history_text(), options)) return;
  desktop_open(path.string());
}

// The prompt waits for the person on a thread of the blocking pool: one at
// a time, so that clicks on the tray can't hold the pool's threads.
std::atomic<bool> g_prompt_open{false};

asio::awaitable<void> message_prompt(PromptHooks hooks) {
  if (hooks.test_mode && hooks.test_mode()) co_return;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') co_return;
  if (g_prompt_open.exchange(true)) {
    spdlog::info("message from the tray: a prompt is open already");
    co_return;
  }
  struct Closed {
    ~Closed() { g_prompt_open.store(false); }
  } closed;
  ProcessCommand command;
  command.program = "zenity";
  command.args = {"--entry", "--title=Quelt", "--text=Message to everyone viewing this computer:"};
  auto waiting = run_blocking([command] { return process_run(command); });
  auto ran = co_await std::move(waiting);
  if (!ran || !*ran) co_return;
  const ProcessOutput& out = **ran;
  const std::string text = std::string(text::trim(text::utf8_lossy(out.out)));
  if (out.exit_code != 0 || text.empty()) co_return;
  if (auto sent = hooks.send(text); !sent) spdlog::warn("message from the tray: {}", log_escape(sent.message()));
}

}  // namespace

PromptHooks prompt_default_hooks(std::shared_ptr<const push::PushSender> push,
                                 std::shared_ptr<const session::HostViewers> viewers) {
  return {[] { return test_mode_enabled(); },
          [push = std::move(push), viewers = std::move(viewers)](std::string_view text) -> Result<uint64_t> {
            if (!push || !viewers) return make_error("the host isn't ready yet");
            return ipc::ipc_chat_send(*push, *viewers, text);
          }};
}

void tray_message_prompt(asio::io_context& io, PromptHooks hooks) {
  asio::co_spawn(io, message_prompt(std::move(hooks)), asio::detached);
}

std::string tray_history_text(size_t limit) {
  std::string text = "Quelt connection history (newest last)\n\n";
  for (const auto& entry : connlog_read(limit)) text += connlog_format_entry(entry) + "\n";
  return text;
}

void tray_command_run(TrayRuntime& runtime, int32_t command, const std::vector<session::ViewerInfo>& viewers) {
  switch (command) {
    case kOpenApp: ipc::app_open_from_tray(); break;
    case kUpdate:
      if (auto started = update::update_start_background(); !started) {
        spdlog::warn("update from the tray: {}", log_escape(started.message()));
      } else {
        runtime.update_started = true;
      }
      break;
    case kSendMessage:
      if (runtime.io) tray_message_prompt(*runtime.io, prompt_default_hooks(runtime.push, runtime.viewers));
      break;
    case kPrivacy: {
      auto& privacy = runtime.viewers->privacy;
      if (auto set = privacy.set(!privacy.active()); !set) {
        spdlog::warn("privacy from the tray: {}", log_escape(set.message()));
      }
      break;
    }
    case kOpenBrowser:
      if (auto address = address_now()) desktop_open(*address);
      break;
    case kCopyAddress:
      if (auto address = address_now()) {
        if (auto clipboard = clipboard_for_copy(runtime)) clipboard->set_text(*address);
      }
      break;
    case kDisconnectAll: runtime.viewers->list.disconnect_all(); break;
    case kRemoteAccess: (void)remote_set_enabled(!remote_setting_enabled()); break;
    case kAskGuests:
      // Under the settings lock with a fresh read: a change made meanwhile stays.
      if (auto saved = settings_update(
              [](Settings& s) { return settings_set_unless_managed(s, "ask-guests", s.ask_guests ? "off" : "on"); });
          !saved) {
        spdlog::warn("settings: {}", log_escape(saved.message()));
      }
      break;
    case kRevokeLinks:
      if (auto revoked = access_revoke_all(config_dir() / "access.json"); !revoked) {
        spdlog::warn("revoking links: {}", log_escape(revoked.message()));
      } else {
        spdlog::info("revoked links from the tray ({} guest passes)", *revoked);
      }
      break;
    case kHistory: history_open(); break;
    case kOpenLogs: desktop_open(host_log_dir().string()); break;
    case kQuit:
      spdlog::info("quit from the tray");
      restart_soon([viewers = runtime.viewers] { viewers->list.disconnect_all(); }, 0, std::chrono::milliseconds(200));
      return;
    default:
      if (command >= kFirstViewer && static_cast<size_t>(command - kFirstViewer) < viewers.size()) {
        (void)runtime.viewers->list.disconnect(viewers[static_cast<size_t>(command - kFirstViewer)].id);
      }
      break;
  }
  tray_refresh();
}

}  // namespace quelt::tray
