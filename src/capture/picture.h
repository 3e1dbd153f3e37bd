// Picture work of the capture thread: the crop that shows one window, the
// upright copy out of a mapped surface, and a window's application name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quelt {

// How a raw desktop image must be turned to stand upright.
enum class Rotation { kNone, kCw90, kCw180, kCw270 };

struct CropRect {
  uint64_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const CropRect&) const = default;
};

struct WindowRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const WindowRect&) const = default;
};

// An output's desktop position and its upright size.
struct OutputRect {
  int32_t left = 0, top = 0, width = 0, height = 0;
};

// A mapped BGRA surface: `pitch` bytes a row, `raw_height` rows.
struct SourceSurface {
  const uint8_t* data = nullptr;
  size_t length = 0;
  uint64_t raw_width = 0;
  uint64_t raw_height = 0;
  uint64_t pitch = 0;
};

// The part of the output that shows the window, even-sized and always inside;
// `win_width`/`win_height` are the debounced window size, not the rectangle's.
std::optional<CropRect> window_crop_rect(const WindowRect& window, const OutputRect& output, uint32_t win_width,
                                         uint32_t win_height);

// Fills `dst` with exactly crop.width * 4 * crop.height bytes of the upright crop.
Result<void> crop_rotate_copy(const SourceSurface& src, Rotation rotation, const CropRect& crop,
                              std::vector<uint8_t>& dst);

// The executable's name without its folder and without ".exe" in any case.
std::string app_name_from_path(std::string_view path);

}  // namespace quelt
