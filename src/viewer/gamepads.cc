#include "viewer/gamepads.h"

#include <cmath>

#include "platform/game_controllers.h"
#include "viewer/gamepad_layouts.h"

namespace quelt::viewer {

namespace {

constexpr float kButtonNoise = 0.01f;
constexpr float kAxisNoise = 0.012f;

Gamepad pad_event(size_t slot, uint8_t kind, size_t index, float value) {
  return Gamepad{static_cast<uint8_t>(slot), kind, static_cast<uint16_t>(index), value};
}

}  // namespace

void poll_local_gamepads(PadSlots& out) { out = pad_slots_from(game_controllers_read()); }

std::string describe_local_gamepads() { return pad_listing_description(game_controllers_read()); }

void gamepad_changes(PadSlots& slots, const PadSlots& now, const std::function<void(const InputEvent&)>& on_event) {
  for (size_t s = 0; s < kPadSlots; ++s) {
    const PadSlot& was = slots[s];
    const PadSlot& is = now[s];
    if (is.connected && !was.connected) {
      on_event(pad_event(s, gamepad_kind::kConnection, 0, 1.0f));
      for (size_t b = 0; b < kPadButtons; ++b) {
        if (is.buttons[b] != 0) on_event(pad_event(s, gamepad_kind::kButton, b, is.buttons[b]));
      }
      for (size_t a = 0; a < kPadAxes; ++a) {
        if (std::fabs(is.axes[a]) > kAxisNoise) on_event(pad_event(s, gamepad_kind::kAxis, a, is.axes[a]));
      }
    } else if (!is.connected && was.connected) {
      on_event(pad_event(s, gamepad_kind::kConnection, 0, 0.0f));
    } else if (is.connected) {
      for (size_t b = 0; b < kPadButtons; ++b) {
        if (std::fabs(is.buttons[b] - was.buttons[b]) > kButtonNoise) {
          on_event(pad_event(s, gamepad_kind::kButton, b, is.buttons[b]));
        }
      }
      for (size_t a = 0; a < kPadAxes; ++a) {
        if (std::fabs(is.axes[a] - was.axes[a]) > kAxisNoise) {
          on_event(pad_event(s, gamepad_kind::kAxis, a, is.axes[a]));
        }
      }
    }
    slots[s] = is;
  }
}

void viewer_gamepad_poll(PadSlots& slots, const std::function<void(const InputEvent&)>& on_event) {
  PadSlots now;
  poll_local_gamepads(now);
  gamepad_changes(slots, now, on_event);
}

}  // namespace quelt::viewer
