#include "capture/pointer_draw.h"

#include <algorithm>

namespace quelt {

void pointer_draw(std::vector<uint8_t>& picture, uint64_t width, uint64_t height, const PointerShape& shape, int64_t x,
                  int64_t y) {
  if (picture.size() / 4 / std::max<uint64_t>(width, 1) < height) return;  // not a whole picture
  const uint64_t pitch = uint64_t{shape.width} * 4;
  for (uint64_t i = 0; i < shape.height; ++i) {
    const int64_t row = y + static_cast<int64_t>(i);
    if (row < 0 || row >= static_cast<int64_t>(height)) continue;
    for (uint64_t j = 0; j < shape.width; ++j) {
      const int64_t col = x + static_cast<int64_t>(j);
      if (col < 0 || col >= static_cast<int64_t>(width)) continue;
      const uint64_t at = i * pitch + 4 * j;
      if (at + 4 > shape.bgra.size()) continue;
      const uint32_t a = shape.bgra[at + 3];
      uint8_t* d = picture.data() + (static_cast<uint64_t>(row) * width + static_cast<uint64_t>(col)) * 4;
      for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((shape.bgra[at + c] * a + d[c] * (255 - a)) / 255);
    }
  }
}

}  // namespace quelt
