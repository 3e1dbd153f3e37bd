// `lid-awake` on Linux: while the setting is on and the computer runs on
// mains power (UPower's OnBattery false, or no UPower at all), the host
// holds logind's "handle-lid-switch" block inhibitor, so closing the lid
// does nothing; otherwise it lets go and the lid does what it did before.
// The inhibitor ends with the process, so nothing is left to put back.
#pragma once

#include <functional>
#include <optional>

#include "base/result.h"
#include "base/unique_fd.h"

namespace quelt {

struct LidWorld {
  std::function<bool()> setting_on;
  std::function<std::optional<bool>()> on_battery;  // nothing: no UPower
  std::function<Result<UniqueFd>()> inhibit;
};
// The settings file, UPower and logind.
LidWorld lid_world_default();

// The lid thread's state across passes.
class LidAwake {
 public:
  // One pass: takes or lets go of the inhibitor, logging each change; a
  // failure warns once until the next success.
  void pass(const LidWorld& world);
  bool holding() const { return held_.has_value(); }

 private:
  std::optional<UniqueFd> held_;
  bool warned_ = false;
};

// Starts the lid thread: a pass every 5 s for the life of the host.
void lid_thread_spawn();

}  // namespace quelt
