// How one controller's reading fills a slot: a device in the kernel's
// gamepad layout by its named buttons and axes, any other joystick by the
// raw layouts (its buttons and axes in code order, its first hat as the
// d-pad switch), with their one-line descriptions.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/game_controllers.h"
#include "viewer/gamepads.h"

namespace quelt::viewer {

// The vendor whose raw controllers put Cross on button 1 and the right
// stick's vertical axis sixth.
inline constexpr uint16_t kSquareFaceVendor = 0x054C;

// Nothing when the device is in the kernel's gamepad layout, else what it lacks.
std::optional<std::string> gamepad_layout_refusal(const ControllerDevice& device);

// The slot the device's current values give (connected).
PadSlot pad_slot_from_device(const ControllerDevice& device);

// A hat's position as a switch: 0 centre, then 1 up clockwise to 8 up-left.
int hat_switch_position(int32_t x, int32_t y);

// Pad buttons 12 to 15 (up, down, left, right) of a switch position; an
// unknown position is the centre.
std::array<float, 4> switch_pad_buttons(int position);

// "045e:028e 11 buttons, 6 axes, 1 switches; as a Gamepad: yes; reading: 6 axes [...]".
std::string pad_device_description(const ControllerDevice& device);

// The four slots of a listing: readable devices in order, four at most.
PadSlots pad_slots_from(const ControllerListing& listing);

// The listing's error, else its devices' descriptions joined by "; ".
std::string pad_listing_description(const ControllerListing& listing);

}  // namespace quelt::viewer
