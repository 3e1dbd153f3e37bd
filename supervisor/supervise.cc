#include "supervisor/supervise.h"

#include <algorithm>

namespace quelt::supervisor {

std::chrono::seconds backoff_delay(int streak) {
  const int shift = std::min(streak, 4);
  return std::chrono::seconds(std::min(2 << shift, 30));
}

std::string host_end_text(const HostEnd& end) {
  if (end.signal != 0) return "signal " + std::to_string(end.signal);
  return std::to_string(end.code);
}

namespace {

// What follows a wait between two attempts: stop, or go on to the next.
bool stop_after_pause(World& world, Millis limit) {
  const Woken woken = world.wait(limit);
  if (woken.wake != Wake::Stop) return false;
  world.log("stopping");
  return true;
}

}  // namespace

void supervise_loop(World& world, const std::filesystem::path& host) {
  int streak = 0;
  for (;;) {
    const auto started = world.now();
    if (auto ran = world.start_host(host); !ran) {
      world.log("can't start " + host.string() + ": " + ran.message());
      if (stop_after_pause(world, kFailedStartWait)) return;
      continue;
    }
    const Woken woken = world.wait(std::nullopt);
    switch (woken.wake) {
      // A host killed after its grace leaves its privacy screen up: every
      // end of a host started here is followed by the put-back.
      case Wake::Restart:
        world.log("restarting the host");
        world.end_host();
        world.put_back_after(host);
        streak = 0;
        continue;
      case Wake::Stop:
      case Wake::TimedOut:  // no limit was given: a wait that came back empty failed
        world.log("stopping");
        world.end_host();
        world.put_back_after(host);
        return;
      case Wake::HostEnded: break;
    }
    world.put_back_after(host);
    if (woken.end.signal == 0 && woken.end.code == 0) {
      world.log("the host quit; stopping");
      return;
    }
    if (world.now() - started >= kStreakReset) {
      streak = 0;
    } else {
      ++streak;
    }
    const auto delay = backoff_delay(streak);
    world.log("the host exited (" + host_end_text(woken.end) + "); starting it again in " +
              std::to_string(delay.count()) + "s");
    if (stop_after_pause(world, delay)) return;
  }
}

}  // namespace quelt::supervisor
