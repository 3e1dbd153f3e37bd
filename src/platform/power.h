// Lid power action: closing the lid does nothing while on mains power.
#pragma once

#include "base/result.h"

namespace quelt::platform {

class LidPower {
 public:
  virtual ~LidPower() = default;
  // Makes closing the lid do nothing while on power, remembering the
  // previous action.
  virtual Result<void> apply() = 0;
  // Puts the remembered action back.
  virtual Result<void> restore() = 0;
};

// The process-wide implementation.
LidPower& lid_power();

// Replaces the implementation (tests); nullptr puts the platform's back.
void lid_power_override(LidPower* replacement);

}  // namespace quelt::platform
