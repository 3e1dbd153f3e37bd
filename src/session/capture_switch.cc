#include "session/capture_switch.h"

#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "session/blocking.h"

namespace quelt::session {

namespace asio = boost::asio;

namespace {

// NaN compares as different, so a rectangle that was never a number is handed on.
bool same_bounds(const std::array<double, 4>& a, const std::array<double, 4>& b) {
  for (size_t i = 0; i < 4; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

}  // namespace

asio::awaitable<void> display_switch(SessionShared& shared, std::shared_ptr<const CaptureSwitchHost> host,
                                     CaptureTarget target) {
  spdlog::info("{}: layout {}", shared.remote_addr, capture_target_text(target));
  Result<std::optional<CaptureSwitched>> r = make_error("the host isn't ready yet");
  if (host) {
    auto work = run_blocking([host, target] { return capture_target_switch(*host, target); });
    auto done = co_await std::move(work);
    // A switch that threw counts as a failed one, so the session goes on.
    r = done ? std::move(*done) : Result<std::optional<CaptureSwitched>>(make_error("the switch ended abnormally"));
  }
  if (!r.ok()) {
    spdlog::warn("{}: switch display failed: {}", shared.remote_addr, r.message());
    shared.to_viewer.send(messages::server::Error{"switch display: " + r.message()});
    co_return;
  }
  // Every viewer of the capture sees the new picture from a keyframe, not
  // from changes against a picture it never had.
  if (r->has_value() && shared.services && shared.services->video)
    shared.services->video->request_keyframe(std::nullopt);
  auto* window = std::get_if<CaptureTarget::Window>(&target.v);
  if (!window || !r->has_value()) co_return;
  WindowWatch watch;
  watch.host = std::move(host);
  watch.window = window->handle;
  watch.generation = (*r)->generation;
  // Not a task of this session: the watch is over the capture every viewer
  // shares, so it stays after this viewer leaves, until the next switch.
  // A co_await of its own: g++ 12 destroys the temporaries of a full-expression holding one twice.
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, window_closed_fallback(std::move(watch)), asio::detached);
}

asio::awaitable<void> window_closed_fallback(WindowWatch watch) {
  if (!watch.host || !watch.host->backend) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(watch.period);
    co_await timer.async_wait(asio::use_awaitable);
    if (capture_switch_generation(*watch.host) != watch.generation) co_return;
    auto host = watch.host;
    auto listing = run_blocking([host] { return host->backend->list_windows(); });
    auto listed = co_await std::move(listing);
    if (!listed || !listed->ok()) continue;  // the next listing decides
    if (capture_switch_generation(*watch.host) != watch.generation) co_return;
    const WindowEntry* entry = nullptr;
    for (const auto& e : **listed) {
      if (e.id == watch.window) {
        entry = &e;
        break;
      }
    }
    if (entry) {
      const std::array<double, 4> now{entry->x, entry->y, entry->points_width, entry->points_height};
      if (watch.bounds && !same_bounds(*watch.bounds, now)) {
        auto handing = run_blocking([host, gen = watch.generation, now] {
          return capture_set_window_rect(*host, gen, ScreenRect{now[0], now[1], now[2], now[3]});
        });
        (void)co_await std::move(handing);
      }
      watch.bounds = now;
      continue;
    }
    spdlog::info("window {} closed; back to the main display", watch.window);
    auto switching = run_blocking(
        [host, gen = watch.generation] { return capture_target_switch(*host, CaptureTarget::single(), true, gen); });
    auto back = co_await std::move(switching);
    // Skipped: somebody switched meanwhile, and that switch stands.
    if (back && back->ok() && !back->value().has_value()) co_return;
    if (host->to_viewers) host->to_viewers(messages::server::Error{kWindowClosedText});
    co_return;
  }
}

}  // namespace quelt::session
