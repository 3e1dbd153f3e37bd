#include "viewer/gamepad_layouts.h"

#include <fmt/format.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <vector>

namespace quelt::viewer {
namespace {

struct Named {
  uint16_t code;
  const char* name;
};

// The kernel's gamepad layout by standard button index.
constexpr struct {
  size_t index;
  uint16_t code;
  const char* name;
  bool required;
} kStandardButtons[] = {
    {0, BTN_SOUTH, "BTN_SOUTH", true},     {1, BTN_EAST, "BTN_EAST", true},       {2, BTN_WEST, "BTN_WEST", true},
    {3, BTN_NORTH, "BTN_NORTH", true},     {4, BTN_TL, "BTN_TL", true},           {5, BTN_TR, "BTN_TR", true},
    {8, BTN_SELECT, "BTN_SELECT", true},   {9, BTN_START, "BTN_START", true},     {16, BTN_MODE, "BTN_MODE", true},
    {10, BTN_THUMBL, "BTN_THUMBL", false}, {11, BTN_THUMBR, "BTN_THUMBR", false},
};
constexpr Named kStandardAxes[] = {{ABS_X, "ABS_X"}, {ABS_Y, "ABS_Y"}, {ABS_RX, "ABS_RX"}, {ABS_RY, "ABS_RY"}};
constexpr uint16_t kDpadButtons[] = {BTN_DPAD_UP, BTN_DPAD_DOWN, BTN_DPAD_LEFT, BTN_DPAD_RIGHT};

// Switch position to pad buttons 12 up, 13 down, 14 left, 15 right.
constexpr std::array<std::array<float, 4>, 9> kSwitchTable = {{
    {0, 0, 0, 0},  // centre
    {1, 0, 0, 0},  // up
    {1, 0, 0, 1},  // up-right
    {0, 0, 0, 1},  // right
    {0, 1, 0, 1},  // down-right
    {0, 1, 0, 0},  // down
    {0, 1, 1, 0},  // down-left
    {0, 0, 1, 0},  // left
    {1, 0, 1, 0},  // up-left
}};

const ControllerAxis* find_axis(const ControllerDevice& d, uint16_t code) {
  for (const auto& a : d.axes) {
    if (a.code == code) return &a;
  }
  return nullptr;
}

const ControllerButton* find_button(const ControllerDevice& d, uint16_t code) {
  for (const auto& b : d.buttons) {
    if (b.code == code) return &b;
  }
  return nullptr;
}

bool is_hat(uint16_t code) { return code >= ABS_HAT0X && code <= ABS_HAT3Y; }

// The axis's value within its own range, 0 to 1.
float unit(const ControllerAxis& a) {
  if (a.maximum <= a.minimum) return 0.0f;
  const double v = (static_cast<double>(a.value) - a.minimum) / (static_cast<double>(a.maximum) - a.minimum);
  return static_cast<float>(std::clamp(v, 0.0, 1.0));
}

float centred(const ControllerAxis& a) { return std::clamp(unit(a) * 2.0f - 1.0f, -1.0f, 1.0f); }

float pressed(const ControllerDevice& d, uint16_t code) {
  const ControllerButton* b = find_button(d, code);
  return b && b->down ? 1.0f : 0.0f;
}

// The device as the raw interface shows it: buttons, non-hat axes, hats.
struct RawReading {
  std::vector<float> buttons;
  std::vector<const ControllerAxis*> axes;
  std::vector<int> switches;
};

RawReading raw_reading(const ControllerDevice& d) {
  RawReading r;
  for (const auto& b : d.buttons) r.buttons.push_back(b.down ? 1.0f : 0.0f);
  for (const auto& a : d.axes) {
    if (!is_hat(a.code)) r.axes.push_back(&a);
  }
  for (uint16_t hat = ABS_HAT0X; hat <= ABS_HAT3X; hat += 2) {
    const ControllerAxis* x = find_axis(d, hat);
    const ControllerAxis* y = find_axis(d, static_cast<uint16_t>(hat + 1));
    if (x || y) r.switches.push_back(hat_switch_position(x ? x->value : 0, y ? y->value : 0));
  }
  return r;
}

PadSlot standard_slot(const ControllerDevice& d) {
  PadSlot s;
  s.connected = true;
  for (const auto& b : kStandardButtons) s.buttons[b.index] = pressed(d, b.code);
  for (size_t i = 0; i < kPadAxes; ++i) {
    if (const ControllerAxis* a = find_axis(d, kStandardAxes[i].code)) s.axes[i] = centred(*a);
  }
  const ControllerAxis* lz = find_axis(d, ABS_Z);
  const ControllerAxis* rz = find_axis(d, ABS_RZ);
  s.buttons[6] = lz ? unit(*lz) : pressed(d, BTN_TL2);
  s.buttons[7] = rz ? unit(*rz) : pressed(d, BTN_TR2);
  const ControllerAxis* hx = find_axis(d, ABS_HAT0X);
  const ControllerAxis* hy = find_axis(d, ABS_HAT0Y);
  if (hx || hy) {
    auto dpad = switch_pad_buttons(hat_switch_position(hx ? hx->value : 0, hy ? hy->value : 0));
    std::copy(dpad.begin(), dpad.end(), s.buttons.begin() + 12);
  } else {
    for (size_t i = 0; i < 4; ++i) s.buttons[12 + i] = pressed(d, kDpadButtons[i]);
  }
  return s;
}

PadSlot raw_slot(const ControllerDevice& d) {
  const RawReading r = raw_reading(d);
  auto button = [&](size_t i) { return i < r.buttons.size() ? r.buttons[i] : 0.0f; };
  auto axis01 = [&](size_t i) { return i < r.axes.size() ? unit(*r.axes[i]) : 0.0f; };
  auto axis = [&](size_t i) { return i < r.axes.size() ? centred(*r.axes[i]) : 0.0f; };
  PadSlot s;
  s.connected = true;
  if (d.vendor == kSquareFaceVendor) {
    constexpr size_t kFrom[] = {1, 2, 0, 3, 4, 5};
    for (size_t i = 0; i < 6; ++i) s.buttons[i] = button(kFrom[i]);
    s.buttons[6] = axis01(3);
    s.buttons[7] = axis01(4);
    for (size_t i = 8; i <= 11; ++i) s.buttons[i] = button(i);
    s.axes = {axis(0), axis(1), axis(2), r.axes.size() >= 6 ? axis(5) : 0.0f};
  } else {
    for (size_t i = 0; i <= 11; ++i) s.buttons[i] = button(i);
    for (size_t i = 0; i < kPadAxes; ++i) s.axes[i] = axis(i);
  }
  s.buttons[16] = button(12);
  auto dpad = switch_pad_buttons(r.switches.empty() ? 0 : r.switches.front());
  std::copy(dpad.begin(), dpad.end(), s.buttons.begin() + 12);
  return s;
}

std::string number(float v) {
  std::string s = fmt::format("{}", v);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

int hat_switch_position(int32_t x, int32_t y) {
  const int h = x < 0 ? 0 : x == 0 ? 1 : 2;
  const int v = y < 0 ? 0 : y == 0 ? 1 : 2;
  constexpr int kByRowColumn[3][3] = {{8, 1, 2}, {7, 0, 3}, {6, 5, 4}};
  return kByRowColumn[v][h];
}

std::array<float, 4> switch_pad_buttons(int position) {
  if (position < 0 || position >= static_cast<int>(kSwitchTable.size())) return kSwitchTable[0];
  return kSwitchTable[static_cast<size_t>(position)];
}

std::optional<std::string> gamepad_layout_refusal(const ControllerDevice& d) {
  std::vector<std::string> lacks;
  for (const auto& b : kStandardButtons) {
    if (b.required && !find_button(d, b.code)) lacks.emplace_back(b.name);
  }
  for (const auto& a : kStandardAxes) {
    if (!find_axis(d, a.code)) lacks.emplace_back(a.name);
  }
  const bool axis_triggers = find_axis(d, ABS_Z) && find_axis(d, ABS_RZ);
  const bool button_triggers = find_button(d, BTN_TL2) && find_button(d, BTN_TR2);
  if (!axis_triggers && !button_triggers) lacks.emplace_back("triggers (ABS_Z/ABS_RZ or BTN_TL2/BTN_TR2)");
  const bool hat = find_axis(d, ABS_HAT0X) && find_axis(d, ABS_HAT0Y);
  const bool dpad = std::all_of(std::begin(kDpadButtons), std::end(kDpadButtons),
                                [&](uint16_t c) { return find_button(d, c) != nullptr; });
  if (!hat && !dpad) lacks.emplace_back("a d-pad (ABS_HAT0X/ABS_HAT0Y or BTN_DPAD_*)");
  if (lacks.empty()) return std::nullopt;
  std::string out = "no, lacks ";
  for (size_t i = 0; i < lacks.size(); ++i) out += (i ? ", " : "") + lacks[i];
  return out;
}

PadSlot pad_slot_from_device(const ControllerDevice& device) {
  return gamepad_layout_refusal(device) ? raw_slot(device) : standard_slot(device);
}

std::string pad_device_description(const ControllerDevice& d) {
  const RawReading r = raw_reading(d);
  const auto refusal = gamepad_layout_refusal(d);
  std::string reading;
  if (d.read_error) {
    reading = *d.read_error;
  } else {
    reading = fmt::format("{} axes [", r.axes.size());
    for (size_t i = 0; i < r.axes.size(); ++i) reading += (i ? ", " : "") + number(unit(*r.axes[i]));
    reading += "]";
  }
  return fmt::format("{:04x}:{:04x} {} buttons, {} axes, {} switches; as a Gamepad: {}; reading: {}", d.vendor,
                     d.product, r.buttons.size(), r.axes.size(), r.switches.size(), refusal.value_or("yes"), reading);
}

PadSlots pad_slots_from(const ControllerListing& listing) {
  PadSlots slots{};
  size_t next = 0;
  for (const auto& d : listing.devices) {
    if (next == kPadSlots) break;
    if (d.read_error) continue;  // one that can't be read is left out
    slots[next++] = pad_slot_from_device(d);
  }
  return slots;
}

std::string pad_listing_description(const ControllerListing& listing) {
  if (listing.error) return *listing.error;
  std::string out;
  for (size_t i = 0; i < listing.devices.size(); ++i)
    out += (i ? "; " : "") + pad_device_description(listing.devices[i]);
  return out;
}

}  // namespace quelt::viewer
