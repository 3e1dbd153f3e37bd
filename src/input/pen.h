// The viewer's pen as a pen of this computer: the frames the injector sends
// to a virtual pen device while the pen is in range (on X a uinput tablet).
// When no device can be made the pen works as the mouse.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/result.h"
#include "platform/uinput.h"

namespace quelt {

enum class PenFrameKind : uint8_t { Hover = 0, Down = 1, Drag = 2, Up = 3, Leave = 4 };

// The latest values the viewer's pen sent.
struct PenValues {
  float pressure = 0;  // 0 to 1
  float twist = 0;     // degrees
  int8_t tilt_x = 0, tilt_y = 0;
};

// One frame at screen pixel (x, y): in contact for down and drag, with the
// pressure scaled to 1..1024 there (never 0 while touching), the twist as a
// rotation of 0 to 359 degrees and the tilts kept within ±90.
PenReport pen_frame(PenFrameKind kind, const PenValues& values, int32_t x, int32_t y);

class PenDevice {
 public:
  virtual ~PenDevice() = default;
  virtual Result<void> send(const PenReport& report) = 0;
};

// Makes the pen device for a screen of `width` x `height` pixels.
using PenDeviceFactory = std::function<Result<std::unique_ptr<PenDevice>>(int32_t width, int32_t height)>;

// A uinput tablet on /dev/uinput.
PenDeviceFactory uinput_pen_factory();

}  // namespace quelt
