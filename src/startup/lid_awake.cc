#include "startup/lid_awake.h"

#include <chrono>
#include <thread>

#include <spdlog/spdlog.h>

#include "base/thread_name.h"
#include "base/thread_owner.h"
#include "platform/logind.h"
#include "settings/store.h"

namespace quelt {

namespace {

constexpr auto kLidPass = std::chrono::seconds(5);

}  // namespace

LidWorld lid_world_default() {
  LidWorld w;
  w.setting_on = [] { return settings_load().lid_awake; };
  w.on_battery = [] { return upower_flag("OnBattery"); };
  w.inhibit = [] { return logind_inhibit("handle-lid-switch", "lid-awake: stay awake with the lid closed on power"); };
  return w;
}

void LidAwake::pass(const LidWorld& world) {
  const bool on_power = world.setting_on() && world.on_battery() != true;
  if (on_power && !held_) {
    auto lock = world.inhibit();
    if (lock) {
      held_ = std::move(*lock);
      warned_ = false;
      spdlog::info("lid-awake: on power, so closing the lid does nothing");
    } else if (!warned_) {
      warned_ = true;
      spdlog::warn("lid-awake: can't change the lid setting; run `quelt config lid-awake on` again ({})",
                   lock.message());
    }
  } else if (!on_power && held_) {
    held_.reset();
    spdlog::info("lid-awake: closing the lid does what it did before");
  }
}

void lid_thread_spawn() {
  // Watches the lid until the host stops.
  host_threads().start("quelt-lid", [](const ThreadStop& stop) {
    LidAwake lid;
    const LidWorld world = lid_world_default();
    do {
      lid.pass(world);
    } while (stop.wait_for(kLidPass));
  });
}

}  // namespace quelt
