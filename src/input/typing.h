// Typed text as the host's callers hand it to the injector: an injector that
// types at a pace gets one character per hold of the caller's input lock and
// waits out the pace with no lock held, so a viewer's input and other agent
// actions go in between the characters.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "input/injector.h"

namespace quelt {

// Runs its argument with the injector under the caller's input lock.
using InputHold = std::function<void(const std::function<void(InputInjector&)>&)>;

// Types `text` through `hold`: the number of its characters that had no key
// on this computer, or nothing when it could not be typed as text (the
// caller then sends key presses). Blocking: up to the pace per character;
// the host's stop ends it between characters.
std::optional<size_t> type_text_paced(const InputHold& hold, const std::string& text);

}  // namespace quelt
