// Media commands on the current player, run one at a time on one worker.
#include <spdlog/spdlog.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/thread_name.h"
#include "base/thread_owner.h"
#include "media/now_playing.h"
#include "platform/mpris.h"

namespace quelt::media {

namespace {

// Commands waiting for the worker; past this the oldest is dropped, since a
// player that doesn't answer shouldn't collect a backlog of presses.
constexpr size_t kQueueLimit = 8;

struct Worker {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue;
  bool started = false;
};

Worker& worker() {
  static Worker* w = new Worker;  // the thread outlives every caller
  return *w;
}

std::unique_ptr<Mpris>& worker_bus() {
  static std::unique_ptr<Mpris> bus;  // touched only by the worker thread
  return bus;
}

void worker_loop(const ThreadStop& stop) {
  Worker& w = worker();
  for (;;) {
    std::string command;
    {
      std::unique_lock lock(w.mu);
      w.cv.wait(lock, [&] { return !w.queue.empty() || stop.stopped(); });
      if (stop.stopped()) return;
      command = std::move(w.queue.front());
      w.queue.pop_front();
    }
    if (auto done = media_command_run(command); !done) {
      spdlog::debug("now playing: {}: {}", log_escape(command), log_escape(done.message()));
    }
  }
}

// Seconds after "seek " in microseconds: an unreadable number is 0, values
// past the range are its ends.
int64_t seek_target_us(std::string_view rest) {
  std::string text(rest);
  char* end = nullptr;
  double seconds = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || std::isnan(seconds)) seconds = 0;
  const double us = std::trunc(seconds * 1e6);
  if (us >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (us <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(us);
}

}  // namespace

void media_command_post(std::string command) {
  Worker& w = worker();
  std::lock_guard lock(w.mu);
  if (!w.started) {
    try {
      // Started once; it takes the posted commands until the host stops.
      host_threads().start("quelt-media", worker_loop, [&w] {
        std::lock_guard held(w.mu);
        w.cv.notify_all();
      });
      w.started = true;
    } catch (const std::system_error& e) {
      spdlog::debug("now playing: {}: {}", log_escape(command), e.what());
      return;
    }
  }
  if (w.queue.size() >= kQueueLimit) w.queue.pop_front();
  w.queue.push_back(std::move(command));
  w.cv.notify_one();
}

Result<void> media_command_run(const std::string& command) {
  auto& bus = worker_bus();
  std::optional<MprisState> current;
  // A kept connection may have broken since the last command: one fresh try.
  for (int attempt = 0; attempt < 2 && !current; ++attempt) {
    if (!bus) {
      auto connected = Mpris::connect();
      if (!connected) return connected.error();
      bus = std::move(*connected);
    }
    current = bus->current();
    if (!current) bus.reset();
  }
  if (!current) return make_error("nothing is playing on this computer");
  const auto space = command.find(' ');
  if (space != std::string::npos) {
    if (space != 4 || command.compare(0, 4, "seek") != 0) return {};
    const int64_t target = seek_target_us(std::string_view(command).substr(space + 1));
    if (!current->track_id.empty() && current->track_id != "/org/mpris/MediaPlayer2/TrackList/NoTrack") {
      return bus->set_position(current->name, current->track_id, target);
    }
    return bus->seek_by(current->name, target - current->position_us);
  }
  static constexpr std::pair<const char*, const char*> kMethods[] = {
      {"play", "Play"}, {"pause", "Pause"}, {"toggle", "PlayPause"}, {"next", "Next"}, {"previous", "Previous"}};
  for (const auto& [word, method] : kMethods) {
    if (command == word) return bus->control(current->name, method);
  }
  return {};
}

}  // namespace quelt::media
