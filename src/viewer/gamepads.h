// This computer's game controllers as the viewer reads them: four slots,
// and the input events that a change between two readings makes.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "proto/framing.h"

namespace quelt::viewer {

inline constexpr size_t kPadSlots = 4;
inline constexpr size_t kPadAxes = 4;
inline constexpr size_t kPadButtons = 17;

struct PadSlot {
  bool connected = false;
  std::array<float, kPadAxes> axes{};
  std::array<float, kPadButtons> buttons{};
  bool operator==(const PadSlot&) const = default;
};
using PadSlots = std::array<PadSlot, kPadSlots>;

// Fills the four slots from this computer's controllers (the kernel's event
// devices, in device order); slots without one read "not connected".
void poll_local_gamepads(PadSlots& out);

// One line about every controller listed here, for diagnostics: empty
// without any, the system's error when the devices can't be listed.
std::string describe_local_gamepads();

// The events that lead from `slots` to `now`, each to `on_event` with its
// slot as pad; `slots` takes the new readings. A controller that appeared
// gives a connection event, then its buttons and axes away from rest; one
// that went away a disconnection; one still there what moved past the
// noise (0.01 for buttons, 0.012 for axes).
void gamepad_changes(PadSlots& slots, const PadSlots& now, const std::function<void(const InputEvent&)>& on_event);

// `gamepad_changes` against a fresh reading of this computer's controllers.
void viewer_gamepad_poll(PadSlots& slots, const std::function<void(const InputEvent&)>& on_event);

}  // namespace quelt::viewer
