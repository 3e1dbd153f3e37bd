#include "platform/power.h"

#include <atomic>

namespace quelt::platform {

namespace {

// The lid action belongs to the login manager's system configuration, which
// a user's host cannot change; say so instead of pretending.
class UnavailableLidPower : public LidPower {
 public:
  Result<void> apply() override {
    return make_error("staying awake with the lid closed isn't available on this computer");
  }
  // Nothing was ever changed, so there is nothing to put back.
  Result<void> restore() override { return {}; }
};

UnavailableLidPower platform_lid;
std::atomic<LidPower*> override_lid{nullptr};

}  // namespace

LidPower& lid_power() {
  LidPower* o = override_lid.load();
  return o ? *o : platform_lid;
}

void lid_power_override(LidPower* replacement) { override_lid.store(replacement); }

}  // namespace quelt::platform
