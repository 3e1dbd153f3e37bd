#include "session/now_playing_task.h"
#include "base/thread_name.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <system_error>
#include <thread>

namespace quelt::session {

namespace {

constexpr auto kCycle = std::chrono::seconds(30);

void follow(ViewerReceiver viewers, media::HostSender sender) {
  set_thread_name("quelt-now-play");
  for (;;) {
    const auto list = viewers.current();
    const size_t n = list ? list->size() : 0;
    media::now_playing_reap_helper();
    const bool running = media::now_playing_running();
    if (n > 0 && !running) media::now_playing_start(sender);
    if (n == 0 && running) media::now_playing_stop();
    viewers.changed(kCycle);
  }
}

}  // namespace

void now_playing_task_start(ViewerReceiver viewers, media::HostSender sender) {
  try {
    // Follows the viewers for the life of the process.
    std::thread(follow, std::move(viewers), std::move(sender)).detach();
  } catch (const std::system_error& e) {
    spdlog::warn("now playing: couldn't start: {}", e.what());
  }
}

}  // namespace quelt::session
