// The viewer's capture of this computer's keyboard and mouse for a host:
// while the named window has the focus, every key becomes a key event with
// a wire keycode (the window manager's own keys included) and, while the
// host wants it, the pointer's motion becomes relative moves with the local
// pointer held still.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "proto/framing.h"

namespace quelt::viewer {

// Takes one event; it must only queue it (it runs for every key and motion).
using InputSink = std::function<void(const InputEvent&)>;

inline constexpr uint16_t kEscapeKeycode = 53;

// The wire keycode of a key by its Linux input code: the host's key table
// turned around once per process. Nothing for keys the table lacks.
std::optional<uint16_t> wire_keycode_for_position(uint16_t position);

// With the swap on, ⌘ and Control trade places on both sides (55 and 59,
// 54 and 62); every other keycode is unchanged.
uint16_t swap_keycode(uint16_t keycode, bool swap);

// What the capture does with each key and motion, free of any display.
class KeyCapture {
 public:
  enum class Outcome { kPassed, kSent, kEscape };

  KeyCapture(InputSink sink, std::shared_ptr<const std::atomic<bool>> swap);

  // One key of the focused window (auto-repeat as another press). Injected
  // keys and keys without a wire keycode are passed; Ctrl+Alt+Escape sends
  // nothing and asks for the escape action.
  Outcome key(uint16_t position, bool down, bool injected, bool ctrl_and_alt);
  // A relative move; a zero move sends nothing. True when one was sent.
  bool move(float dx, float dy);
  // A key-up for every key sent down and not up yet, lowest keycode first.
  void release_all();

 private:
  InputSink sink_;
  std::shared_ptr<const std::atomic<bool>> swap_;
  std::bitset<128> pressed_;  // fixed size: nothing allocated per key
};

// Starts capturing for `window` (an X window id) on `display` (empty: the
// DISPLAY variable's), on a thread of its own; the escape action runs on
// that thread after its event is handled, so it must not call
// `viewer_unhook_keys` itself but hand that to its own thread. False, and
// nothing started, without a display, XInput 2 or its keyboard, or when this
// thread already captures. Relative moves are silently absent without its pointer.
bool viewer_hook_keys(uint32_t window, const std::string& display, InputSink sink, std::function<void()> escape,
                      std::shared_ptr<const std::atomic<bool>> swap, std::shared_ptr<const std::atomic<bool>> relative);

// Ends the calling thread's capture, if any: every grab released, then a
// key-up through the sink for every key still held.
void viewer_unhook_keys();

}  // namespace quelt::viewer
