// Box-filter shrinking of a BGRA picture to fit a box, never enlarging.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "capture/video_types.h"

namespace quelt {

struct Box {
  uint32_t width = 0;
  uint32_t height = 0;
};

// None when the source is not a valid picture of that size and stride.
std::optional<ScaledPicture> thumbs_scale_frame(std::span<const uint8_t> src, uint64_t width, uint64_t height,
                                                uint64_t stride, Box box);

}  // namespace quelt
