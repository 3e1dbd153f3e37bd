// Virtual input devices through the kernel's uinput: a pen tablet and Xbox
// 360 style game pads. The kernel's input codes stay in uinput_linux.cc.
// A device lives as long as its object; the kernel removes it, with every
// button it holds let go, when the object (or the process) ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"

namespace quelt {

inline constexpr const char* kUinputPath = "/dev/uinput";

// Whether virtual devices can be made: `path` opens for writing. The error
// says why not and what would help.
Result<void> uinput_check(const std::string& path = kUinputPath);

// One frame of the pen, in screen pixels.
struct PenReport {
  int32_t x = 0, y = 0;
  bool in_range = false;           // the tool is near the surface
  bool touching = false;           // the tip is down
  int32_t pressure = 0;            // 0 to kPenPressureMax
  int32_t rotation = 0;            // degrees, 0 to 359
  int32_t tilt_x = 0, tilt_y = 0;  // degrees, -90 to 90
  bool operator==(const PenReport&) const = default;
};
inline constexpr int32_t kPenPressureMax = 1024;

class UinputDevice;

// A pen tablet covering a screen of `width` x `height` pixels.
class UinputPen {
 public:
  static Result<std::unique_ptr<UinputPen>> create(int32_t width, int32_t height,
                                                   const std::string& path = kUinputPath);
  ~UinputPen();
  Result<void> send(const PenReport& report);
  // The kernel's name of the device ("input12"), for tests that read it back.
  std::string sys_name() const;

 private:
  UinputPen(std::unique_ptr<UinputDevice> dev, int32_t width, int32_t height);
  std::unique_ptr<UinputDevice> dev_;
  int32_t width_, height_;
};

// The state report of an Xbox 360 pad: the pad's own button bits (d-pad in
// the low four), triggers 0 to 255, sticks with up and right positive.
struct PadReport {
  uint16_t buttons = 0;
  uint8_t left_trigger = 0, right_trigger = 0;
  int16_t thumb_lx = 0, thumb_ly = 0, thumb_rx = 0, thumb_ry = 0;
  bool operator==(const PadReport&) const = default;
};

// A wired Xbox 360 pad (vendor 0x045E, product 0x028E); `serial` tells the
// pads of one host apart (it is the device's version number).
class UinputPad {
 public:
  static Result<std::unique_ptr<UinputPad>> create(uint32_t serial, const std::string& path = kUinputPath);
  ~UinputPad();
  Result<void> send(const PadReport& report);
  std::string sys_name() const;

 private:
  explicit UinputPad(std::unique_ptr<UinputDevice> dev);
  std::unique_ptr<UinputDevice> dev_;
};

}  // namespace quelt
