#include "input/gamepad.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>

#include "base/log_limit.h"

namespace quelt {

namespace {

// The pad's button bits by standard gamepad button index (0 for the
// triggers and the d-pad, which are handled apart).
constexpr uint16_t kButtonBits[17] = {0x1000, 0x2000, 0x4000, 0x8000, 0x0100, 0x0200, 0, 0,     0x0020,
                                      0x0010, 0x0040, 0x0080, 0,      0,      0,      0, 0x0400};

uint8_t trigger(float value) {
  if (std::isnan(value)) return 0;
  return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

int16_t stick(float value) {
  if (std::isnan(value)) return 0;
  return static_cast<int16_t>(std::lround(static_cast<double>(std::clamp(value, -1.0f, 1.0f)) * 32767.0));
}

// Viewers can send events at will: their warnings are limited.
void warn(std::string line) { log_warn_limited("gamepad", line); }

}  // namespace

bool pad_apply_event(PadState& pad, uint8_t kind, uint16_t index, float value) {
  const PadReport before = pad.report;
  PadReport& r = pad.report;
  if (kind == gamepad_kind::kButton) {
    if (index > 16) return false;
    const bool pressed = value >= 0.5f;
    if (index == 6) {
      r.left_trigger = trigger(value);
    } else if (index == 7) {
      r.right_trigger = trigger(value);
    } else if (index >= 12 && index <= 15) {
      bool* flags[] = {&pad.dpad_up, &pad.dpad_down, &pad.dpad_left, &pad.dpad_right};
      *flags[index - 12] = pressed;
      // A pair pressed both ways, or neither, says nothing.
      uint16_t dpad = 0;
      if (pad.dpad_up != pad.dpad_down) dpad |= pad.dpad_up ? 0x0001 : 0x0002;
      if (pad.dpad_left != pad.dpad_right) dpad |= pad.dpad_left ? 0x0004 : 0x0008;
      r.buttons = static_cast<uint16_t>((r.buttons & ~0x000f) | dpad);
    } else if (pressed) {
      r.buttons |= kButtonBits[index];
    } else {
      r.buttons = static_cast<uint16_t>(r.buttons & ~kButtonBits[index]);
    }
  } else if (kind == gamepad_kind::kAxis) {
    const int16_t v = stick(value);
    // The browser's vertical axes grow downwards, the pad's upwards.
    switch (index) {
      case 0: r.thumb_lx = v; break;
      case 1: r.thumb_ly = static_cast<int16_t>(-v); break;
      case 2: r.thumb_rx = v; break;
      case 3: r.thumb_ry = static_cast<int16_t>(-v); break;
      default: return false;
    }
  }
  return !(r == before);
}

// Closing the bus removes its pads, every button let go; nothing is logged
// this late in the process.
GamepadRegistry::~GamepadRegistry() = default;

void GamepadRegistry::unplug(uint32_t serial) {
  if (!bus_) return;
  if (auto done = bus_->unplug(serial); !done.ok()) {
    spdlog::warn("gamepad: unplug {}: {}", serial, done.message());
  }
}

void GamepadRegistry::close_if_empty() {
  if (pads_.empty()) bus_.reset();
}

void GamepadRegistry::handle_event(uint64_t connection, const InputEvent& event) {
  const auto* e = std::get_if<Gamepad>(&event);
  if (e == nullptr || e->pad > kPadIndexMax) return;
  std::lock_guard lock(mu_);
  const auto key = std::make_pair(connection, e->pad);
  if (e->kind == gamepad_kind::kConnection && e->value == 0.0f) {
    if (auto it = pads_.find(key); it != pads_.end()) {
      unplug(it->second.serial);
      pads_.erase(it);
      spdlog::info("gamepad {}: disconnected", e->pad);
    }
    close_if_empty();
    return;
  }
  auto it = pads_.find(key);
  if (it == pads_.end()) {
    if (!bus_) {
      auto opened = open_ ? open_() : Result<std::unique_ptr<GamepadBus>>(make_error("no gamepad bus"));
      if (!opened.ok()) {
        warn("gamepad " + std::to_string(e->pad) + ": " + opened.message());
        return;
      }
      bus_ = std::move(*opened);
    }
    std::string last_error = "every serial is taken";
    uint32_t serial = 0;
    for (uint32_t s = 1; s <= kPadSerialMax && serial == 0; ++s) {
      auto plugged = bus_->plug_in(s);
      if (plugged.ok()) {
        serial = s;
      } else {
        last_error = plugged.message();
      }
    }
    if (serial == 0) {
      warn("gamepad " + std::to_string(e->pad) +
           ": can't plug in a virtual Xbox 360 controller (no free controller slot (" + last_error + "))");
      return;
    }
    if (auto ready = bus_->wait_ready(serial); !ready.ok()) spdlog::debug("gamepad: wait-ready: {}", ready.message());
    spdlog::info("gamepad {}: virtual Xbox 360 controller ready", e->pad);
    PadState pad;
    pad.serial = serial;
    it = pads_.emplace(key, pad).first;
  }
  if (!bus_) return;
  if (pad_apply_event(it->second, e->kind, e->index, e->value)) {
    if (auto sent = bus_->submit(it->second.serial, it->second.report); !sent.ok()) {
      warn("gamepad " + std::to_string(e->pad) + ": report failed: " + sent.message());
    }
  }
}

void GamepadRegistry::release_viewer(uint64_t connection) {
  std::lock_guard lock(mu_);
  size_t removed = 0;
  for (auto it = pads_.begin(); it != pads_.end();) {
    if (it->first.first != connection) {
      ++it;
      continue;
    }
    unplug(it->second.serial);
    it = pads_.erase(it);
    ++removed;
  }
  if (removed > 0) spdlog::info("gamepads: released {}", removed);
  close_if_empty();
}

void GamepadRegistry::release_all() {
  std::lock_guard lock(mu_);
  for (const auto& [key, pad] : pads_) unplug(pad.serial);
  if (!pads_.empty()) spdlog::info("gamepads: released {}", pads_.size());
  pads_.clear();
  bus_.reset();
}

bool GamepadRegistry::bus_present() {
  std::lock_guard lock(mu_);
  if (bus_) return true;
  return open_ && open_().ok();
}

size_t GamepadRegistry::pad_count() {
  std::lock_guard lock(mu_);
  return pads_.size();
}

namespace {

class UinputGamepadBus : public GamepadBus {
 public:
  Result<void> plug_in(uint32_t serial) override {
    if (pads_.count(serial) != 0) return make_error("controller " + std::to_string(serial) + " is in use");
    auto pad = UinputPad::create(serial);
    if (!pad.ok()) return pad.error();
    pads_.emplace(serial, std::move(*pad));
    return {};
  }
  // A uinput device is usable once made.
  Result<void> wait_ready(uint32_t) override { return {}; }
  Result<void> unplug(uint32_t serial) override {
    if (pads_.erase(serial) == 0) return make_error("no controller " + std::to_string(serial));
    return {};
  }
  Result<void> submit(uint32_t serial, const PadReport& report) override {
    auto it = pads_.find(serial);
    if (it == pads_.end()) return make_error("no controller " + std::to_string(serial));
    return it->second->send(report);
  }

 private:
  std::map<uint32_t, std::unique_ptr<UinputPad>> pads_;
};

}  // namespace

GamepadBusOpener uinput_gamepad_bus() {
  return []() -> Result<std::unique_ptr<GamepadBus>> {
    if (auto usable = uinput_check(); !usable.ok()) {
      return make_error("virtual game controllers aren't available (" + usable.message() + ")");
    }
    return std::unique_ptr<GamepadBus>(std::make_unique<UinputGamepadBus>());
  };
}

GamepadRegistry& gamepad_registry() {
  static GamepadRegistry registry(uinput_gamepad_bus());
  return registry;
}

void gamepad_handle_event(uint64_t connection, const InputEvent& event) {
  gamepad_registry().handle_event(connection, event);
}
void gamepad_release_viewer(uint64_t connection) { gamepad_registry().release_viewer(connection); }
void gamepad_release_all() { gamepad_registry().release_all(); }
bool gamepad_bus_present() { return gamepad_registry().bus_present(); }

}  // namespace quelt
