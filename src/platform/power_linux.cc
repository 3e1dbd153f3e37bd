#include "platform/power.h"

#include <atomic>

#include "platform/logind.h"

namespace quelt::platform {

namespace {

// The host's lid thread holds logind's lid inhibitor while the setting is
// on and the computer on power, and the lock ends with the process: turning
// the setting on or off has nothing to write, only a lid to look for.
class LogindLidPower : public LidPower {
 public:
  Result<void> apply() override {
    if (upower_flag("LidIsPresent") == false) return make_error("this power plan has no lid setting (not a laptop?)");
    return {};
  }
  Result<void> restore() override { return {}; }
};

LogindLidPower platform_lid;
std::atomic<LidPower*> override_lid{nullptr};

}  // namespace

LidPower& lid_power() {
  LidPower* o = override_lid.load();
  return o ? *o : platform_lid;
}

void lid_power_override(LidPower* replacement) { override_lid.store(replacement); }

}  // namespace quelt::platform
