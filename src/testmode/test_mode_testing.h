// Tests: test mode for the life of an object, then the switch as it was, so
// that the cases of one test program never see each other's mode.
#pragma once

#include "testmode/switch.h"

namespace quelt::testing {

class ScopedTestMode {
 public:
  explicit ScopedTestMode(bool on = true) : before_(test_mode_enabled()) { test_mode_set(on); }
  ~ScopedTestMode() { test_mode_set(before_); }
  ScopedTestMode(const ScopedTestMode&) = delete;
  ScopedTestMode& operator=(const ScopedTestMode&) = delete;

 private:
  bool before_;
};

}  // namespace quelt::testing
