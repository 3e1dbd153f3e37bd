#include "tray/tray.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <mutex>

#include <spdlog/spdlog.h>

#include "ipc/menu_entry.h"
#include "session/host_viewers.h"
#include "tray/tray_commands.h"
#include "tray/tray_item.h"
#include "tray/tray_menu.h"

namespace quelt::tray {

namespace asio = boost::asio;

namespace {

// Set once; the item lasts as long as the process.
std::atomic<TrayItem*> g_item{nullptr};

// "just now" turns into "1 min": the ages need a refresh with no change.
asio::awaitable<void> tray_refresh_ticks() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    tray_refresh();
    timer.expires_after(std::chrono::seconds(60));
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

}  // namespace

void tray_refresh() {
  if (TrayItem* item = g_item.load()) item->refresh();
}

void tray_start(asio::io_context& io, std::shared_ptr<const push::PushSender> push,
                std::shared_ptr<X11Clipboard> clipboard, std::shared_ptr<session::HostViewers> viewers) {
  static std::once_flag once;
  std::call_once(once, [&] {
    auto runtime = std::make_shared<TrayRuntime>();
    runtime->io = &io;
    runtime->push = std::move(push);
    runtime->clipboard = std::move(clipboard);
    runtime->viewers = std::move(viewers);
    auto item = std::make_unique<TrayItem>(TrayItem::Hooks{
        [runtime] { return runtime->viewers->list.subscribe().current(); },
        [] { ipc::app_open_from_tray(); },
        [runtime] { return tray_menu_state_now(*runtime->viewers, runtime->update_started); },
        [runtime](int32_t command, const std::vector<session::ViewerInfo>& viewers) {
          tray_command_run(*runtime, command, viewers);
        },
    });
    if (auto started = item->start(); !started) {
      spdlog::warn("tray icon: {}", started.message());
      return;
    }
    g_item = item.release();
    // Asks only for a signal: never holds up the list's change.
    runtime->viewers->list.on_change([] { tray_refresh(); });
    asio::co_spawn(io, tray_refresh_ticks(), asio::detached);
  });
}

}  // namespace quelt::tray
