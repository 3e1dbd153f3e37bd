#include "session/handlers_clipboard.h"

#include <spdlog/spdlog.h>

#include "base/task_group.h"
#include "session/blocking.h"
#include "session/host_input.h"
#include "session/side_tasks.h"
#include "session/upload_streams.h"

namespace quelt::session {

namespace {

// The clipboard is set on the blocking pool, and the paste waits for it so
// that the application pastes the new content, not the old.
boost::asio::awaitable<void> clipboard_set_task(std::shared_ptr<ClipboardService> clipboard,
                                                std::shared_ptr<InputService> input, std::string text,
                                                std::optional<std::string> html, bool paste, std::string client_addr) {
  auto job = run_blocking([clipboard, text = std::move(text), html = std::move(html)]() mutable {
    if (html) {
      clipboard->backend().set_rich(std::move(text), std::move(html), std::nullopt);
    } else {
      clipboard->backend().set_text(std::move(text));
    }
    return true;
  });
  auto set = co_await std::move(job);
  if (!set) {
    spdlog::warn("{}: setting the clipboard failed", client_addr);
    co_return;
  }
  if (!paste || !input) co_return;
  // The paste waits for the input lock and its key timing: on the pool too.
  auto pasting = run_blocking([input] {
    input->locked([](InputInjector& i) { i.paste(); });
    return true;
  });
  (void)co_await std::move(pasting);
}

}  // namespace

void on_clipboard(ViewerState& st, const messages::client::Clipboard& m) {
  auto services = st.shared->services;
  if (!services || !services->clipboard) {
    spdlog::warn("{}: this computer has no clipboard to take it", st.client_addr);
    return;
  }
  auto input = st.perms.input ? services->input : nullptr;
  st.tasks().spawn(clipboard_set_task(services->clipboard, std::move(input), m.text, clipboard_html_limit(m.html),
                                      m.paste, st.client_addr));
}

void on_clipboard_image(ViewerState& st, const messages::client::ClipboardImage& m) {
  auto services = st.shared->services;
  std::shared_ptr<ClipboardService> clipboard = services ? services->clipboard : nullptr;
  ClipboardPngReader read = [clipboard]() -> Result<std::optional<std::string>> {
    if (!clipboard) return std::optional<std::string>();
    return clipboard->backend().get_image();
  };
  st.tasks().spawn(clipboard_image_send(st.shared->conn, std::move(read), m.id, st.to_viewer));
}

}  // namespace quelt::session
