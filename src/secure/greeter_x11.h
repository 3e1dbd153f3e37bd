// The helper's input on the greeter's X display: the display and cookie
// come from the helper's environment (DISPLAY, XAUTHORITY), which the
// service sets for the greeter it found.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "secure/helper.h"

namespace quelt {

// The injector on `display`; absolute moves are pixels of its whole screen.
Result<std::unique_ptr<SecureInjectTarget>> secure_greeter_inject(const std::string& display);

}  // namespace quelt
