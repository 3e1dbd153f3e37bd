#include "capture/thumbs.h"

#include <algorithm>
#include <cmath>

namespace quelt {

namespace {

// The boxes partition the source (w <= width, h <= height). Each output row
// first sums its source rows column by column (a straight, vectorisable pass
// over the bytes), then sums those columns box by box.
// a / n through a multiply by the rounded-up reciprocal, corrected to the
// exact truncated quotient; a hardware divide per channel dominated the cost.
inline uint32_t exact_div(uint32_t a, uint32_t n, uint64_t inv) {
  auto q = static_cast<uint32_t>((uint64_t{a} * inv) >> 32);
  if (uint64_t{q} * n > a)
    --q;
  else if (uint64_t{q + 1} * n <= a)
    ++q;
  return q;
}

template <class Sum>
void scale_rows(const uint8_t* base, uint64_t width, uint64_t height, uint64_t stride, uint64_t w, uint64_t h,
                const std::vector<uint64_t>& x0s, uint8_t* o) {
  const uint64_t row_bytes = width * 4;
  std::vector<Sum> vsum(row_bytes);
  uint32_t last_n = 0;
  uint64_t inv = 0;
  for (uint64_t i = 0; i < h; ++i) {
    const uint64_t y0 = height * i / h;
    const uint64_t y1 = std::max(height * (i + 1) / h, y0 + 1);
    std::fill(vsum.begin(), vsum.end(), 0);
    Sum* v = vsum.data();
    for (uint64_t y = y0; y < y1; ++y) {
      const uint8_t* row = base + stride * y;
      for (uint64_t k = 0; k < row_bytes; ++k) v[k] = static_cast<Sum>(v[k] + row[k]);
    }
    for (uint64_t j = 0; j < w; ++j, o += 4) {
      uint32_t b = 0, g = 0, r = 0;
      for (uint64_t x = x0s[j]; x < x0s[j + 1]; ++x) {
        b += v[4 * x];
        g += v[4 * x + 1];
        r += v[4 * x + 2];
      }
      const auto n = static_cast<uint32_t>((y1 - y0) * (x0s[j + 1] - x0s[j]));
      if (n != last_n) {
        last_n = n;
        inv = ((uint64_t{1} << 32) + n - 1) / n;
      }
      o[0] = static_cast<uint8_t>(exact_div(b, n, inv));
      o[1] = static_cast<uint8_t>(exact_div(g, n, inv));
      o[2] = static_cast<uint8_t>(exact_div(r, n, inv));
      o[3] = 255;
    }
  }
}

}  // namespace

std::optional<ScaledPicture> thumbs_scale_frame(std::span<const uint8_t> src, uint64_t width, uint64_t height,
                                                uint64_t stride, Box box) {
  if (width == 0 || height == 0 || stride < width * 4) return std::nullopt;
  if (src.size() < width * 4 + stride * (height - 1)) return std::nullopt;
  const double s = std::min({double(box.width) / double(width), double(box.height) / double(height), 1.0});
  auto side = [&](uint64_t v) {
    auto r = static_cast<uint64_t>(std::llround(s * double(v)));
    return r == 0 ? uint64_t{1} : r;
  };
  const uint64_t w = side(width), h = side(height);
  ScaledPicture out;
  out.width = w;
  out.height = h;
  out.pixels.resize(w * h * 4);
  uint8_t* o = out.pixels.data();
  const uint8_t* base = src.data();
  if (w == width && h == height) {
    for (uint64_t y = 0; y < h; ++y) {
      const uint8_t* row = base + stride * y;
      for (uint64_t x = 0; x < w; ++x, o += 4) {
        o[0] = row[x * 4];
        o[1] = row[x * 4 + 1];
        o[2] = row[x * 4 + 2];
        o[3] = 255;
      }
    }
    return out;
  }
  std::vector<uint64_t> x0s(w + 1);
  for (uint64_t j = 0; j < w; ++j) x0s[j] = width * j / w;
  x0s[w] = width;
  // 16-bit column sums are exact for up to 257 rows of 255 and twice as fast.
  if (height / h + 1 <= 257)
    scale_rows<uint16_t>(base, width, height, stride, w, h, x0s, o);
  else
    scale_rows<uint32_t>(base, width, height, stride, w, h, x0s, o);
  return out;
}

}  // namespace quelt
