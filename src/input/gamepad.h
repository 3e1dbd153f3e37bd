// Viewers' game controllers as Xbox 360 pads of this computer: each pad of
// each viewer connection becomes one virtual pad on the gamepad bus (uinput
// here), plugged in at its first event and unplugged at its disconnect event
// or when its viewer's input ends. Without a bus the pads are not available:
// events that would plug one in are dropped with a warning.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "base/result.h"
#include "platform/uinput.h"
#include "proto/framing.h"

namespace quelt {

// One plugged-in pad: its d-pad buttons and the report the bus last got.
struct PadState {
  bool dpad_up = false, dpad_down = false, dpad_left = false, dpad_right = false;
  PadReport report;
  uint32_t serial = 0;  // 1 to kPadSerialMax
};

inline constexpr uint32_t kPadSerialMax = 16;
inline constexpr uint8_t kPadIndexMax = 3;

// Applies a button (kind 0) or axis (kind 1) event in the standard gamepad
// numbering; true when the report changed.
bool pad_apply_event(PadState& pad, uint8_t kind, uint16_t index, float value);

// The bus pads are plugged into. A serial in use can't be plugged in twice.
class GamepadBus {
 public:
  virtual ~GamepadBus() = default;
  virtual Result<void> plug_in(uint32_t serial) = 0;
  virtual Result<void> wait_ready(uint32_t serial) = 0;
  virtual Result<void> unplug(uint32_t serial) = 0;
  virtual Result<void> submit(uint32_t serial, const PadReport& report) = 0;
};

using GamepadBusOpener = std::function<Result<std::unique_ptr<GamepadBus>>()>;

// Pads on uinput devices; fails when /dev/uinput can't be used.
GamepadBusOpener uinput_gamepad_bus();

// The pads of all viewers behind one lock. The bus is opened by the first
// event that needs a new pad and closed when the last pad goes.
class GamepadRegistry {
 public:
  explicit GamepadRegistry(GamepadBusOpener open) : open_(std::move(open)) {}
  ~GamepadRegistry();

  // One input event of a viewer connection; only Gamepad events of pads 0 to 3 count.
  void handle_event(uint64_t connection, const InputEvent& event);
  // Unplugs every pad of that connection (its input stream ended).
  void release_viewer(uint64_t connection);
  // Unplugs every pad (the host stops).
  void release_all();
  // Whether the bus can be opened (the answer opens and closes it when it is closed).
  bool bus_present();
  size_t pad_count();

 private:
  void close_if_empty();
  void unplug(uint32_t serial);

  std::mutex mu_;
  GamepadBusOpener open_;
  std::unique_ptr<GamepadBus> bus_;
  std::map<std::pair<uint64_t, uint8_t>, PadState> pads_;
};

// The host's registry, over uinput.
GamepadRegistry& gamepad_registry();
void gamepad_handle_event(uint64_t connection, const InputEvent& event);
void gamepad_release_viewer(uint64_t connection);
void gamepad_release_all();
// Outside test mode, whether viewers' pads can be plugged in (test mode
// records gamepad events instead and answers true itself).
bool gamepad_bus_present();

}  // namespace quelt
