#include "session/now_playing_task.h"
#include "base/thread_owner.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <system_error>
#include <thread>

namespace quelt::session {

namespace {

constexpr auto kCycle = std::chrono::seconds(30);
// How soon the host's stop is seen between changes.
constexpr auto kSlice = std::chrono::seconds(1);

void follow(ViewerReceiver viewers, media::HostSender sender, const ThreadStop& stop) {
  while (!stop.stopped()) {
    const auto list = viewers.current();
    const size_t n = list ? list->size() : 0;
    media::now_playing_reap_helper();
    const bool running = media::now_playing_running();
    if (n > 0 && !running) media::now_playing_start(sender);
    if (n == 0 && running) media::now_playing_stop();
    for (auto waited = std::chrono::seconds(0); waited < kCycle && !stop.stopped(); waited += kSlice) {
      if (viewers.changed(kSlice)) break;
    }
  }
  if (media::now_playing_running()) media::now_playing_stop();
}

}  // namespace

void now_playing_task_start(ViewerReceiver viewers, media::HostSender sender) {
  try {
    // Follows the viewers until the host stops.
    host_threads().start("quelt-now-play",
                         [viewers = std::move(viewers), sender = std::move(sender)](const ThreadStop& stop) mutable {
                           follow(std::move(viewers), std::move(sender), stop);
                         });
  } catch (const std::system_error& e) {
    spdlog::warn("now playing: couldn't start: {}", e.what());
  }
}

}  // namespace quelt::session
