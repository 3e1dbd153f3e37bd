// Where the remote displays sit in the screen element, which display a
// window point falls on, and the device sizes the host is asked to encode.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "viewer/decode.h"

namespace quelt::app::remote {

// Logical pixels in window coordinates.
struct Bounds {
  float x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Bounds&) const = default;
};

struct DisplayRect {
  uint64_t slot = 0;
  float x = 0, y = 0, w = 0, h = 0;
  bool operator==(const DisplayRect&) const = default;
  bool contains(float px, float py) const { return x <= px && px < x + w && y <= py && py < y + h; }
};

struct DisplayHit {
  uint8_t slot = 0;
  float u = 0, v = 0;
  bool operator==(const DisplayHit&) const = default;
};

using ViewportSizes = std::vector<std::pair<uint32_t, uint32_t>>;

// Side by side in list order unless there are several displays and all
// have a points width; several get a 6 px margin and each rectangle an
// inset of 2 px. In slot order.
std::vector<DisplayRect> display_layout(const std::vector<viewer::RemoteDisplay>& displays, Bounds bounds);

// The rectangle holding the point, else the only one, else the one whose
// centre is nearest (the earlier on a tie); u and v clamped to 0..1.
std::optional<DisplayHit> display_hit_test(const std::vector<DisplayRect>& rects, float px, float py);

// Each rectangle in device pixels, rounded and saturated into 32 bits
// (negative gives 0); none when there is no rectangle or one is 16 device
// pixels or less either way, as such a viewport would be held back.
std::optional<ViewportSizes> viewport_device_sizes(const std::vector<DisplayRect>& rects, float scale);

}  // namespace quelt::app::remote
