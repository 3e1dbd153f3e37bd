#include "viewer/spawn.h"

#include <spdlog/spdlog.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "base/log.h"
#include "base/memory.h"
#include "base/task_group.h"
#include "messages/close_reasons.h"
#include "viewer/net_session.h"
#include "viewer/passkey.h"
#include "viewer/sound_ports.h"

namespace quelt::viewer {

namespace asio = boost::asio;

namespace {

wt::Task<void> viewer_task(Target target, std::shared_ptr<ViewerShared> shared,
                           std::shared_ptr<CommandQueue> commands) {
  Backoff backoff;
  const auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(ex);
  net::CarriedOver carried;
  // Said from a host's stop until the next session is live, in place of the
  // attempts' own lines.
  std::optional<std::string> stopped;
  for (;;) {
    shared->link_state.set(LinkConnecting{stopped.value_or("Connecting to " + target.name + "\u2026")});
    const auto started = Clock::now();
    carried.went_live = false;
    SessionEnd end = co_await net::viewer_net_loop(target, shared, commands, carried);
    if (carried.went_live) stopped.reset();
    if (auto* refused = std::get_if<EndRefused>(&end)) {
      shared->link_state.set(LinkRefused{refused->text});
      co_return;
    }
    if (auto* ended = std::get_if<EndEnded>(&end)) {
      viewer_debug_log("ended: " + ended->reason);
      spdlog::info("viewer: {}: closed ({})", log_escape(target.address), log_escape(ended->reason));
      if (ended->reason == messages::kCloseHostStopped) {
        stopped = "Quelt stopped on " + target.name + ". Trying again\u2026";
        shared->link_state.set(LinkConnecting{*stopped});
      }
    } else if (auto* f = std::get_if<EndFailed>(&end)) {
      viewer_debug_log("failed: " + f->chain());
      spdlog::warn("viewer: {}: {}", log_escape(target.address), log_escape(f->chain()));
      shared->link_state.set(
          LinkConnecting{stopped.value_or("Can't reach " + target.name + " yet: " + f->message + ". Retrying\u2026")});
    }
    timer->expires_after(backoff.after_attempt(Clock::now() - started));
    // A viewer let go during the pause ends now: it must not connect once
    // more, where a host that asks would show its owner a request nobody made.
    commands->set_wake([ex, timer_ = std::weak_ptr(timer), queue = std::weak_ptr(commands)] {
      asio::post(ex, [timer_, queue] {
        auto t = timer_.lock();
        auto q = queue.lock();
        if (t && q && q->closed()) t->cancel();
      });
    });
    if (!commands->closed()) (void)co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    commands->set_wake(nullptr);
    if (commands->closed()) co_return;
    // Nothing sent while no session ran is replayed, but what it wished for
    // the video and the viewport holds for the next session.
    for (const ViewerCommand& dropped : commands->take_all()) net::remember_dropped(carried, *shared, dropped);
    backoff.grow();
  }
}

// The viewer's task, then what it freed handed back: a closed view's decoder,
// pictures and stream buffers (tens of MB at 1080p) would otherwise stay
// with the allocator for the rest of the app's life.
wt::Task<void> viewer_run(Target target, std::shared_ptr<ViewerShared> shared, std::shared_ptr<CommandQueue> commands) {
  co_await viewer_task(std::move(target), std::move(shared), std::move(commands));
  trim_memory();
}

}  // namespace

ViewerPorts viewer_default_ports() {
  ViewerPorts ports;
  ports.sound = viewer_sound_player();
  ports.microphone = viewer_microphone();
  ports.passkey = viewer_passkey_answerer();
  return ports;
}

bool viewer_wait_closed(const std::weak_ptr<ViewerShared>& shared, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!shared.expired() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return shared.expired();
}

Viewer viewer_spawn(Runtime& runtime, Target target, ViewerPorts ports) {
  auto shared = std::make_shared<ViewerShared>(std::move(ports));
  auto commands = std::make_shared<CommandQueue>();
  // One strand per viewer: its loop waits on "wake-up or timer", and the
  // loser of that race is cancelled from wherever the winner completed; on a
  // runtime of several threads that cancel met the timer's own completion.
  // The task is the handle's: dropping the handle closes the commands, which
  // ends the task within a moment, its attempt's tasks before it.
  auto tasks = std::make_shared<TaskGroup>(asio::make_strand(runtime.context()));
  tasks->spawn(viewer_run(target, shared, commands));
  return Viewer(std::move(target), std::move(shared), std::move(commands), std::move(tasks));
}

}  // namespace quelt::viewer
