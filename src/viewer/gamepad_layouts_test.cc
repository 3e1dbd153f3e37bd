#include "viewer/gamepad_layouts.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <vector>

namespace quelt::viewer {
namespace {

ControllerDevice device(uint16_t vendor, uint16_t product, std::vector<uint16_t> buttons,
                        std::vector<ControllerAxis> axes) {
  ControllerDevice d;
  d.path = "/dev/input/event7";
  d.vendor = vendor;
  d.product = product;
  for (uint16_t b : buttons) d.buttons.push_back({b, false});
  d.axes = std::move(axes);
  return d;
}

void set_button(ControllerDevice& d, uint16_t code, bool down) {
  for (auto& b : d.buttons) {
    if (b.code == code) b.down = down;
  }
}

void set_axis(ControllerDevice& d, uint16_t code, int32_t value) {
  for (auto& a : d.axes) {
    if (a.code == code) a.value = value;
  }
}

// What the kernel's own driver reports for a wired Xbox 360 pad.
ControllerDevice xbox_pad() {
  return device(0x045e, 0x028e,
                {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR, BTN_SELECT, BTN_START, BTN_MODE, BTN_THUMBL,
                 BTN_THUMBR},
                {{ABS_X, -32768, 32767, 0},
                 {ABS_Y, -32768, 32767, 0},
                 {ABS_Z, 0, 255, 0},
                 {ABS_RX, -32768, 32767, 0},
                 {ABS_RY, -32768, 32767, 0},
                 {ABS_RZ, 0, 255, 0},
                 {ABS_HAT0X, -1, 1, 0},
                 {ABS_HAT0Y, -1, 1, 0}});
}

// A DualShock 4 as the generic HID driver shows it: thirteen numbered
// buttons, six axes of 0 to 255 and a hat.
ControllerDevice square_face_pad() {
  std::vector<uint16_t> buttons;
  for (uint16_t c = BTN_TRIGGER; c <= BTN_TRIGGER + 12; ++c) buttons.push_back(c);
  return device(0x054c, 0x05c4, buttons,
                {{ABS_X, 0, 255, 128},
                 {ABS_Y, 0, 255, 128},
                 {ABS_Z, 0, 255, 128},
                 {ABS_RX, 0, 255, 0},
                 {ABS_RY, 0, 255, 0},
                 {ABS_RZ, 0, 255, 128},
                 {ABS_HAT0X, -1, 1, 0},
                 {ABS_HAT0Y, -1, 1, 0}});
}

// A flight stick: twelve buttons, four axes, a hat.
ControllerDevice plain_joystick() {
  std::vector<uint16_t> buttons;
  for (uint16_t c = BTN_TRIGGER; c <= BTN_BASE6; ++c) buttons.push_back(c);
  return device(0x046d, 0xc215, buttons,
                {{ABS_X, 0, 1023, 512},
                 {ABS_Y, 0, 1023, 512},
                 {ABS_RZ, 0, 255, 128},
                 {ABS_THROTTLE, 0, 255, 0},
                 {ABS_HAT0X, -1, 1, 0},
                 {ABS_HAT0Y, -1, 1, 0}});
}

TEST(GamepadLayouts, TheKernelsGamepadLayoutFillsTheStandardSlots) {
  ControllerDevice pad = xbox_pad();
  EXPECT_EQ(gamepad_layout_refusal(pad), std::nullopt);
  set_button(pad, BTN_SOUTH, true);
  set_button(pad, BTN_WEST, true);
  set_button(pad, BTN_MODE, true);
  set_axis(pad, ABS_X, 32767);
  set_axis(pad, ABS_Y, 32767);  // pushed down: the kernel's down is positive already
  set_axis(pad, ABS_RY, -32768);
  set_axis(pad, ABS_Z, 255);
  set_axis(pad, ABS_HAT0X, -1);
  const PadSlot s = pad_slot_from_device(pad);
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.buttons[0], 1.0f);
  EXPECT_EQ(s.buttons[2], 1.0f);  // west is the left face button
  EXPECT_EQ(s.buttons[3], 0.0f);
  EXPECT_EQ(s.buttons[16], 1.0f);
  EXPECT_EQ(s.buttons[6], 1.0f);
  EXPECT_EQ(s.buttons[7], 0.0f);
  EXPECT_EQ(s.buttons[14], 1.0f);
  EXPECT_EQ(s.buttons[12] + s.buttons[13] + s.buttons[15], 0.0f);
  EXPECT_EQ(s.axes[0], 1.0f);
  EXPECT_EQ(s.axes[1], 1.0f);
  EXPECT_EQ(s.axes[3], -1.0f);
  EXPECT_NEAR(s.axes[2], 0.0f, 1e-4);
}

TEST(GamepadLayouts, DigitalTriggersAndDpadButtonsCountToo) {
  ControllerDevice pad = xbox_pad();
  pad.axes.erase(pad.axes.begin() + 5);  // ABS_RZ
  pad.axes.erase(pad.axes.begin() + 2);  // ABS_Z
  pad.axes.resize(4);                    // no hat
  for (uint16_t c : {BTN_TL2, BTN_TR2, BTN_DPAD_UP, BTN_DPAD_DOWN, BTN_DPAD_LEFT, BTN_DPAD_RIGHT}) {
    pad.buttons.push_back({c, false});
  }
  EXPECT_EQ(gamepad_layout_refusal(pad), std::nullopt);
  set_button(pad, BTN_TR2, true);
  set_button(pad, BTN_DPAD_DOWN, true);
  const PadSlot s = pad_slot_from_device(pad);
  EXPECT_EQ(s.buttons[6], 0.0f);
  EXPECT_EQ(s.buttons[7], 1.0f);
  EXPECT_EQ(s.buttons[13], 1.0f);
  // Without either, it is not a gamepad and says what it lacks.
  pad.buttons.resize(pad.buttons.size() - 4);
  EXPECT_EQ(gamepad_layout_refusal(pad), "no, lacks a d-pad (ABS_HAT0X/ABS_HAT0Y or BTN_DPAD_*)");
}

TEST(GamepadLayouts, TheSquareFaceVendorsRawLayout) {
  ControllerDevice pad = square_face_pad();
  ASSERT_TRUE(gamepad_layout_refusal(pad));
  set_button(pad, BTN_TRIGGER + 1, true);  // Cross
  set_axis(pad, ABS_HAT0X, 1);
  set_axis(pad, ABS_HAT0Y, -1);  // switch position 2, up-right
  set_axis(pad, ABS_RX, 255);    // left trigger all the way
  set_axis(pad, ABS_Z, 255);     // right stick's horizontal
  set_axis(pad, ABS_RZ, 0);      // right stick's vertical, sixth axis
  set_button(pad, BTN_TRIGGER + 12, true);
  const PadSlot s = pad_slot_from_device(pad);
  std::array<float, kPadButtons> want{};
  want[0] = 1.0f;
  want[6] = 1.0f;
  want[12] = 1.0f;
  want[15] = 1.0f;
  want[16] = 1.0f;
  EXPECT_EQ(s.buttons, want);
  EXPECT_EQ(s.axes[2], 1.0f);
  EXPECT_EQ(s.axes[3], -1.0f);
  EXPECT_NEAR(s.axes[0], 0.0039f, 1e-3);
  // With five axes the right stick's vertical is missing and reads 0.
  pad.axes.erase(pad.axes.begin() + 5);
  EXPECT_EQ(pad_slot_from_device(pad).axes[3], 0.0f);
}

TEST(GamepadLayouts, AnyOtherJoystickInCodeOrder) {
  ControllerDevice stick = plain_joystick();
  ASSERT_TRUE(gamepad_layout_refusal(stick));
  set_button(stick, BTN_TRIGGER, true);
  set_button(stick, BTN_BASE6, true);
  set_axis(stick, ABS_X, 1023);
  set_axis(stick, ABS_Y, 0);
  set_axis(stick, ABS_THROTTLE, 255);
  set_axis(stick, ABS_HAT0Y, 1);
  const PadSlot s = pad_slot_from_device(stick);
  EXPECT_EQ(s.buttons[0], 1.0f);
  EXPECT_EQ(s.buttons[11], 1.0f);
  EXPECT_EQ(s.buttons[16], 0.0f);  // it has no thirteenth button
  EXPECT_EQ(s.buttons[13], 1.0f);
  EXPECT_EQ(s.axes[0], 1.0f);
  EXPECT_EQ(s.axes[1], -1.0f);
  EXPECT_NEAR(s.axes[2], 0.0039f, 1e-3);
  EXPECT_EQ(s.axes[3], 1.0f);
}

TEST(GamepadLayouts, TheSwitchTable) {
  struct Case {
    int32_t x, y;
    int position;
    std::array<float, 4> up_down_left_right;
  };
  const Case cases[] = {
      {0, 0, 0, {0, 0, 0, 0}},  {0, -1, 1, {1, 0, 0, 0}}, {1, -1, 2, {1, 0, 0, 1}},
      {1, 0, 3, {0, 0, 0, 1}},  {1, 1, 4, {0, 1, 0, 1}},  {0, 1, 5, {0, 1, 0, 0}},
      {-1, 1, 6, {0, 1, 1, 0}}, {-1, 0, 7, {0, 0, 1, 0}}, {-1, -1, 8, {1, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hat_switch_position(c.x, c.y), c.position) << c.x << "," << c.y;
    EXPECT_EQ(switch_pad_buttons(c.position), c.up_down_left_right) << c.position;
  }
  EXPECT_EQ(switch_pad_buttons(9), (std::array<float, 4>{}));
}

TEST(GamepadLayouts, Descriptions) {
  ControllerDevice pad = xbox_pad();
  set_axis(pad, ABS_Z, 255);
  EXPECT_EQ(pad_device_description(pad),
            "045e:028e 11 buttons, 6 axes, 1 switches; as a Gamepad: yes; reading: 6 axes "
            "[0.5000076, 0.5000076, 1.0, 0.5000076, 0.5000076, 0.0]");
  ControllerDevice stick = plain_joystick();
  stick.read_error = "Input/output error";
  EXPECT_EQ(pad_device_description(stick),
            "046d:c215 12 buttons, 4 axes, 1 switches; as a Gamepad: no, lacks BTN_SOUTH, BTN_EAST, BTN_WEST, "
            "BTN_NORTH, BTN_TL, BTN_TR, BTN_SELECT, BTN_START, BTN_MODE, ABS_RX, ABS_RY, triggers (ABS_Z/ABS_RZ or "
            "BTN_TL2/BTN_TR2); reading: Input/output error");
  ControllerListing listing{std::nullopt, {pad, stick}};
  EXPECT_EQ(pad_listing_description(listing), pad_device_description(pad) + "; " + pad_device_description(stick));
  EXPECT_EQ(pad_listing_description(ControllerListing{}), "");
  EXPECT_EQ(pad_listing_description({"/dev/input: No such file or directory", {}}),
            "/dev/input: No such file or directory");
}

TEST(GamepadLayouts, SlotsTakeReadableDevicesInOrderFourAtMost) {
  ControllerListing listing;
  for (int i = 0; i < 5; ++i) listing.devices.push_back(plain_joystick());
  listing.devices[1].read_error = "gone";
  for (size_t i = 0; i < listing.devices.size(); ++i) set_button(listing.devices[i], BTN_TRIGGER + i, true);
  const PadSlots slots = pad_slots_from(listing);
  for (const auto& s : slots) EXPECT_TRUE(s.connected);
  EXPECT_EQ(slots[0].buttons[0], 1.0f);
  EXPECT_EQ(slots[1].buttons[2], 1.0f);  // the second can't be read: the third moves up
  EXPECT_EQ(slots[3].buttons[4], 1.0f);  // the fifth still gets its slot; a sixth would not
  listing.devices.push_back(plain_joystick());
  EXPECT_EQ(pad_slots_from(listing)[3].buttons[4], 1.0f);
  // Devices that can't be listed: every slot disconnected.
  for (const auto& s : pad_slots_from({"/dev/input: Permission denied", {}})) EXPECT_EQ(s, PadSlot{});
}

TEST(GamepadLayouts, APadPluggedInAtRestIsOneConnectionEvent) {
  ControllerListing listing{std::nullopt, {xbox_pad()}};
  set_axis(listing.devices[0], ABS_X, 164);  // 0.005 of the way right
  PadSlots slots{};
  std::vector<InputEvent> events;
  gamepad_changes(slots, pad_slots_from(listing), [&](const InputEvent& e) { events.push_back(e); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<Gamepad>(events[0]), (Gamepad{0, gamepad_kind::kConnection, 0, 1.0f}));
  // A button held at the unplugging: only the disconnection.
  set_button(listing.devices[0], BTN_SOUTH, true);
  gamepad_changes(slots, pad_slots_from(listing), [](const InputEvent&) {});
  events.clear();
  gamepad_changes(slots, pad_slots_from({}), [&](const InputEvent& e) { events.push_back(e); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<Gamepad>(events[0]), (Gamepad{0, gamepad_kind::kConnection, 0, 0.0f}));
}

}  // namespace
}  // namespace quelt::viewer
