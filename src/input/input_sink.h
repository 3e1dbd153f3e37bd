// Where the injector's synthetic input goes: the X server through XTest in
// the host, a recorder in unit tests. Calls queue input; `flush` hands what
// is queued to the server as one batch.
#pragma once

#include <cstdint>

#include "input/key_map.h"

namespace quelt {

class InputSink {
 public:
  virtual ~InputSink() = default;
  // Size of the whole screen in pixels, for clamping absolute moves.
  virtual void screen_size(int32_t& width, int32_t& height) = 0;
  virtual void move_absolute(int32_t x, int32_t y) = 0;
  virtual void move_relative(int32_t dx, int32_t dy) = 0;
  // X button numbers: 1 left, 2 middle, 3 right, 4 to 7 the wheel.
  virtual void button(uint8_t button, bool down) = 0;
  // False when the keyboard has no key for it (nothing is queued then).
  virtual bool key(const KeyInfo& key, bool down) = 0;
  // Queues the press and release that type `c` (with Shift when its key
  // needs it, or on a spare key borrowed for it); false when nothing can.
  virtual bool type_char(char32_t c) = 0;
  // Gives back the keys borrowed for characters the keyboard lacks.
  virtual void text_done() = 0;
  virtual void flush() = 0;
  // Flushes and waits until the server has handled everything sent so far:
  // a client that closes its connection right after may lose what is unread.
  virtual void sync() = 0;
};

}  // namespace quelt
