// Drawing the pointer into a captured picture, for when viewers get the
// pointer inside the video rather than drawing it themselves.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/screen_session.h"

namespace quelt {

// Blends `shape` into a packed BGRA picture of `width` x `height` with its
// top-left at (x, y), which may lie partly or wholly outside. Only B, G and R
// change: each becomes (s * A + d * (255 - A)) / 255.
void pointer_draw(std::vector<uint8_t>& picture, uint64_t width, uint64_t height, const PointerShape& shape, int64_t x,
                  int64_t y);

}  // namespace quelt
