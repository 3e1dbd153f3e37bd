// Numbered marks on a picture: a two-pixel frame around an element and its
// number in a small label, drawn in place on a BGRA picture.
#pragma once

#include <cstdint>
#include <span>

namespace quelt {

inline constexpr uint32_t kMarkColour = 0xffe600ff;  // B 255, G 0, R 230, 255 as little-endian bytes
inline constexpr uint32_t kMarkTextColour = 0xffffffff;

struct MarkRect {
  double x = 0, y = 0, w = 0, h = 0;  // picture pixels
};

// Pixels outside the picture are skipped; a rectangle that rounds to nothing draws nothing.
void marks_draw(std::span<uint8_t> pixels, uint64_t width, uint64_t height, uint64_t number, MarkRect rect);

}  // namespace quelt
