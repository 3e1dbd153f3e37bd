// The records that travel between capture, encoding and the rest of the host.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/broadcast.h"
#include "capture/captured_frame.h"
#include "messages/window_entry.h"

namespace quelt {

// What a caller asks to capture.
struct CaptureTarget {
  struct Single {
    std::optional<uint32_t> index;  // none: the main display
  };
  struct All {};
  struct Window {
    uint32_t handle = 0;
  };
  struct App {
    uint32_t display = 0;
    uint32_t pid = 0;
    bool top = false;
  };
  std::variant<Single, All, Window, App> v;

  static CaptureTarget single(std::optional<uint32_t> index = std::nullopt) { return {Single{index}}; }
  static CaptureTarget all() { return {All{}}; }
  static CaptureTarget window(uint32_t handle) { return {Window{handle}}; }
  static CaptureTarget app(uint32_t display, uint32_t pid, bool top) { return {App{display, pid, top}}; }
};

// What viewers are told about a captured display or window.
struct DisplayDesc {
  uint32_t id = 0;  // display index, or the window handle for a window
  uint64_t width = 0;
  uint64_t height = 0;
  double x = 0;
  double y = 0;
  double points_width = 0;
  double points_height = 0;
  bool main = false;
  bool builtin = false;
  uint8_t kind = 0;  // what sort of target; the cursor passes over kind 2
  bool operator==(const DisplayDesc&) const = default;
};

using messages::WindowEntry;

// A packed BGRA picture; every fourth byte is 255.
struct ScaledPicture {
  std::vector<uint8_t> pixels;
  uint64_t width = 0;
  uint64_t height = 0;
};

// The packed picture kept for lossless crops and raw-frame reads; shared and never changed.
struct LosslessPicture {
  std::vector<uint8_t> pixels;
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t capture_us = 0;
};

// One encoded access unit of one display, shared by every subscriber.
struct EncodedFrame {
  std::vector<uint8_t> data;  // Annex B
  uint64_t timestamp_us = 0;
  bool keyframe = false;
  bool hevc = false;
  bool same_picture = false;
  uint8_t stream = 0;
};

using EncodedFramePtr = std::shared_ptr<const EncodedFrame>;
using FrameBroadcast = Broadcast<EncodedFramePtr>;
using FrameSender = FrameBroadcast::Sender;
using FrameReceiver = FrameBroadcast::Receiver;

// The host's one channel of encoded frames keeps this many for slow subscribers.
inline constexpr size_t kFrameBroadcastCapacity = 8;

}  // namespace quelt
