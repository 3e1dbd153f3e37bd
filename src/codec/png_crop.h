// Packed pictures for lossless crops, and PNG encoding of a rectangle of one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "capture/video_types.h"

namespace quelt {

// The first width * 4 bytes of each row with every fourth byte set to 255.
std::optional<std::vector<uint8_t>> lossless_pack_bgra(std::span<const uint8_t> src, uint64_t width, uint64_t rows,
                                                       uint64_t stride);

struct PixelRect {
  uint64_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const PixelRect&) const = default;
};

// An 8-bit truecolour PNG of the rectangle; "bad rect" when it doesn't fit.
Result<std::vector<uint8_t>> png_encode_crop(const LosslessPicture& picture, PixelRect rect);

}  // namespace quelt
