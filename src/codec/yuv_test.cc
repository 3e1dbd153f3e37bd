#include "codec/yuv.h"

#include <gtest/gtest.h>

#include <random>

namespace quelt {
namespace {

TEST(Yuv, PureRedBlock) {
  const std::vector<uint8_t> px(2 * 2 * 4, 0);
  std::vector<uint8_t> red = px;
  for (size_t i = 2; i < red.size(); i += 4) red[i] = 255;
  YuvSource src{red.data(), 2, 2, 8, false};
  uint8_t y[4], u, v;
  yuv_convert_i420(src, 1, 2, 2, y, &u, &v, 1);
  EXPECT_EQ(y[0], 82);
  EXPECT_EQ(y[3], 82);
  EXPECT_EQ(u, 90);
  EXPECT_EQ(v, 240);
  // The same pixels read as RGBA are pure blue.
  src.rgba = true;
  yuv_convert_i420(src, 1, 2, 2, y, &u, &v, 1);
  EXPECT_EQ(y[0], ((25 * 255 + 128) >> 8) + 16);
  EXPECT_EQ(u, ((112 * 255 + 128) >> 8) + 128);
}

TEST(Yuv, HalfSizeAveragesFourPixelsAndIgnoresTheOddEdge) {
  // 5 x 5 source at half size: encode 2 x 2; the last column and row are ignored.
  std::vector<uint8_t> px(5 * 5 * 4, 0);
  auto set = [&](int x, int y, uint8_t g) { px[(y * 5 + x) * 4 + 1] = g; };
  set(0, 0, 100);
  set(1, 0, 101);
  set(0, 1, 102);
  set(1, 1, 103);  // mean 101 (406 / 4 = 101.5 truncated)
  for (int i = 0; i < 5; ++i) set(4, i, 255), set(i, 4, 255);
  YuvSource src{px.data(), 5, 5, 20, false};
  uint8_t y[4], u, v;
  yuv_convert_i420(src, 2, 2, 2, y, &u, &v, 1);
  EXPECT_EQ(y[0], ((129 * 101 + 128) >> 8) + 16);
  EXPECT_EQ(y[1], 16);  // black, untouched by column 4
  EXPECT_EQ(y[3], 16);
}

TEST(Yuv, LargerDivisorsAverageWholeBlocks) {
  // 8 x 8 at divisor 4: each output pixel is the mean of a 4 x 4 block.
  std::vector<uint8_t> px(8 * 8 * 4, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) px[(y * 8 + x) * 4 + 2] = uint8_t(x < 4 && y < 4 ? 10 * (x + y) : 200);  // red
  YuvSource src{px.data(), 8, 8, 32, false};
  uint8_t y[4], u, v;
  yuv_convert_i420(src, 4, 2, 2, y, &u, &v, 1);
  const int mean = (10 * 48) / 16;  // sum of 10 * (x + y) over the block, truncated
  EXPECT_EQ(y[0], ((66 * mean + 128) >> 8) + 16);
  EXPECT_EQ(y[1], ((66 * 200 + 128) >> 8) + 16);
  const int r = (mean + 200 * 3) / 4;
  EXPECT_EQ(v, ((112 * r + 128) >> 8) + 128);
}

TEST(Yuv, BandsAndNv12AgreeWithOneThreadI420) {
  const uint64_t w = 166, h = 94;  // odd band sizes
  std::vector<uint8_t> px(w * h * 4);
  std::mt19937 rng(7);
  for (auto& b : px) b = uint8_t(rng());
  YuvSource src{px.data(), w, h, w * 4, false};
  for (uint32_t divisor : {1u, 2u}) {
    const uint64_t ew = (w / divisor) & ~1ull, eh = (h / divisor) & ~1ull;
    std::vector<uint8_t> y1(ew * eh), u1(ew * eh / 4), v1(ew * eh / 4);
    yuv_convert_i420(src, divisor, ew, eh, y1.data(), u1.data(), v1.data(), 1);
    std::vector<uint8_t> y8(ew * eh), u8(ew * eh / 4), v8(ew * eh / 4);
    yuv_convert_i420(src, divisor, ew, eh, y8.data(), u8.data(), v8.data(), 8);
    EXPECT_EQ(y1, y8);
    EXPECT_EQ(u1, u8);
    EXPECT_EQ(v1, v8);
    std::vector<uint8_t> yn(ew * eh), uv(ew * eh / 2);
    yuv_convert_nv12(src, divisor, ew, eh, yn.data(), uv.data(), 3);
    EXPECT_EQ(yn, y1);
    for (size_t i = 0; i < u1.size(); ++i) {
      ASSERT_EQ(uv[2 * i], u1[i]) << i;
      ASSERT_EQ(uv[2 * i + 1], v1[i]) << i;
    }
  }
}

// The arithmetic of the conversion written out plainly, pixel by pixel.
void reference_i420(const std::vector<uint8_t>& px, uint64_t w, uint64_t ew, uint64_t eh, bool rgba,
                    std::vector<uint8_t>& y, std::vector<uint8_t>& u, std::vector<uint8_t>& v) {
  const int kr = rgba ? 0 : 2, kb = rgba ? 2 : 0;
  auto at = [&](uint64_t x, uint64_t yy, int c) { return int(px[(yy * w + x) * 4 + c]); };
  for (uint64_t yy = 0; yy < eh; ++yy)
    for (uint64_t x = 0; x < ew; ++x)
      y[yy * ew + x] = uint8_t(((66 * at(x, yy, kr) + 129 * at(x, yy, 1) + 25 * at(x, yy, kb) + 128) >> 8) + 16);
  for (uint64_t cy = 0; cy < eh / 2; ++cy)
    for (uint64_t cx = 0; cx < ew / 2; ++cx) {
      int r = 0, g = 0, b = 0;
      for (int d = 0; d < 4; ++d) {
        r += at(2 * cx + d % 2, 2 * cy + d / 2, kr);
        g += at(2 * cx + d % 2, 2 * cy + d / 2, 1);
        b += at(2 * cx + d % 2, 2 * cy + d / 2, kb);
      }
      r /= 4, g /= 4, b /= 4;
      u[cy * (ew / 2) + cx] = uint8_t(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
      v[cy * (ew / 2) + cx] = uint8_t(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
}

TEST(Yuv, FullSizeMatchesThePlainArithmeticForBothChannelOrders) {
  // Runs of 32 columns (where the processor has AVX2), of 16, and a tail
  // of single blocks, alone and together.
  for (const uint64_t w : {166u, 118u, 64u, 22u}) {
    const uint64_t h = 10;
    std::vector<uint8_t> px(w * h * 4);
    std::mt19937 rng(11);
    for (auto& b : px) b = uint8_t(rng());
    for (size_t i = 0; i < 64; ++i) px[i] = (i / 4) % 2 ? 255 : 0;  // extremes
    for (size_t i = 0; i < 32; ++i) px[w * 4 + i] = 255;            // white over black at the first pair's edge
    for (bool rgba : {false, true}) {
      std::vector<uint8_t> y(w * h), u(w * h / 4), v(w * h / 4), ry(w * h), ru(w * h / 4), rv(w * h / 4);
      yuv_convert_i420({px.data(), w, h, w * 4, rgba}, 1, w, h, y.data(), u.data(), v.data(), 2);
      reference_i420(px, w, w, h, rgba, ry, ru, rv);
      EXPECT_EQ(y, ry) << w << " " << rgba;
      EXPECT_EQ(u, ru) << w << " " << rgba;
      EXPECT_EQ(v, rv) << w << " " << rgba;
      std::vector<uint8_t> ny(w * h), uv(w * h / 2);
      yuv_convert_nv12({px.data(), w, h, w * 4, rgba}, 1, w, h, ny.data(), uv.data(), 2);
      EXPECT_EQ(ny, ry) << w << " " << rgba;
      for (size_t i = 0; i < ru.size(); ++i) {
        ASSERT_EQ(uv[2 * i], ru[i]) << w << " " << rgba << " " << i;
        ASSERT_EQ(uv[2 * i + 1], rv[i]) << w << " " << rgba << " " << i;
      }
    }
  }
}

}  // namespace
}  // namespace quelt
