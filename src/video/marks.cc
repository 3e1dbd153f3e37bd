#include "video/marks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace quelt {

namespace {

// 3 x 5 digits; per row 4 is the left column, 2 the middle, 1 the right.
constexpr uint8_t kFont[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 2, 2, 2}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

int64_t round_i64(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9223372036854775807.0) return INT64_MAX;
  if (r <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(r);
}

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

struct Canvas {
  uint8_t* data;
  int64_t width, height;
  void put(int64_t x, int64_t y, uint32_t colour) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    std::memcpy(data + (y * width + x) * 4, &colour, 4);
  }
  void hline(int64_t y, int64_t x0, int64_t x1, uint32_t colour) const {
    if (y < 0 || y >= height) return;
    for (int64_t x = std::max<int64_t>(x0, 0); x <= std::min(x1, width - 1); ++x) put(x, y, colour);
  }
  void vline(int64_t x, int64_t y0, int64_t y1, uint32_t colour) const {
    if (x < 0 || x >= width) return;
    for (int64_t y = std::max<int64_t>(y0, 0); y <= std::min(y1, height - 1); ++y) put(x, y, colour);
  }
};

}  // namespace

void marks_draw(std::span<uint8_t> pixels, uint64_t width, uint64_t height, uint64_t number, MarkRect rect) {
  // Whole rows of whole pixels only, and sizes whose byte offsets fit.
  if (width == 0 || height == 0 || width > (uint64_t{1} << 24) || height > (uint64_t{1} << 24)) return;
  if (pixels.size() / 4 / width < height) return;
  const Canvas c{pixels.data(), int64_t(width), int64_t(height)};
  const uint32_t colour = kMarkColour;
  const int64_t x = round_i64(rect.x), y = round_i64(rect.y), w = round_i64(rect.w), h = round_i64(rect.h);
  const int64_t left = std::max<int64_t>(x, 0), right = std::min(sat_add(x, w), c.width - 1);
  if (left >= right) return;
  const int64_t top = std::max<int64_t>(y, 0), bottom = std::min(sat_add(y, h), c.height - 1);
  if (top >= bottom) return;

  for (int64_t r : {top, top + 1, bottom, bottom - 1}) c.hline(r, left, right, colour);
  for (int64_t col : {left, left + 1, right, right - 1}) c.vline(col, top, bottom, colour);

  const std::string digits = std::to_string(number);
  const int64_t d = int64_t(digits.size());
  const int64_t box_top = y < 14 ? top : top - 14;
  const int64_t box_right = std::min(left + 8 * d + 1, c.width - 1);
  for (int64_t r = box_top; r < box_top + 14; ++r) c.hline(r, left, box_right, colour);
  for (int64_t k = 0; k < d; ++k) {
    const uint8_t* glyph = kFont[digits[size_t(k)] - '0'];
    const int64_t gx = left + 8 * k + 2;
    for (int64_t row = 0; row < 5; ++row) {
      for (int64_t col = 0; col < 3; ++col) {
        if (!(glyph[row] & (4 >> col))) continue;
        for (int64_t dy = 0; dy < 2; ++dy)
          for (int64_t dx = 0; dx < 2; ++dx) c.put(gx + 2 * col + dx, box_top + 2 + 2 * row + dy, kMarkTextColour);
      }
    }
  }
}

}  // namespace quelt
