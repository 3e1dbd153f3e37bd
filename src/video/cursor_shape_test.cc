#include "video/cursor_shape.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace quelt {
namespace {

using Px = std::array<uint8_t, 4>;

Px at(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x, uint32_t y) {
  const size_t i = (size_t(y) * width + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

constexpr Px kBlack{0, 0, 0, 255}, kWhite{255, 255, 255, 255}, kClear{0, 0, 0, 0};

TEST(CursorMono, FourCombinations) {
  // AND: 0 0 1 1, XOR: 0 1 0 1, one row of four.
  auto rgba = cursor_mono_to_rgba(4, 1, std::vector<uint8_t>{0, 0, 1, 1}, std::vector<uint8_t>{0, 1, 0, 1});
  EXPECT_EQ(at(rgba, 4, 0, 0), kBlack);
  EXPECT_EQ(at(rgba, 4, 1, 0), kWhite);
  EXPECT_EQ(at(rgba, 4, 2, 0), kWhite);  // transparent, next to an inverting pixel: outline
  EXPECT_EQ(at(rgba, 4, 3, 0), kBlack);  // inverting: black
}

TEST(CursorMono, InvertedPixelsGetAWhiteOutline) {
  // A 5 x 5 all-transparent shape with one inverting pixel in the middle (an I-beam's dot).
  std::vector<uint8_t> and_mask(25, 1), xor_mask(25, 0);
  xor_mask[12] = 1;
  auto rgba = cursor_mono_to_rgba(5, 5, and_mask, xor_mask);
  for (uint32_t y = 0; y < 5; ++y) {
    for (uint32_t x = 0; x < 5; ++x) {
      const bool centre = x == 2 && y == 2;
      const bool ring = x >= 1 && x <= 3 && y >= 1 && y <= 3 && !centre;
      EXPECT_EQ(at(rgba, 5, x, y), centre ? kBlack : ring ? kWhite : kClear) << x << "," << y;
    }
  }
}

TEST(CursorMono, ShortMasksCountAsZero) {
  auto rgba = cursor_mono_to_rgba(2, 2, std::vector<uint8_t>{1}, std::vector<uint8_t>{});
  EXPECT_EQ(at(rgba, 2, 0, 0), kClear);
  EXPECT_EQ(at(rgba, 2, 1, 1), kBlack);  // AND 0, XOR 0 past both masks
}

TEST(CursorColour, PremultipliedAlphaIsStraightened) {
  // B, G, R, A: half-transparent red premultiplied (R 64, A 128), opaque blue, clear.
  const std::vector<uint8_t> bgra = {0, 0, 64, 128, 200, 0, 0, 255, 9, 9, 9, 0};
  auto rgba = cursor_color_to_rgba(3, 1, bgra, std::nullopt);
  EXPECT_EQ(at(rgba, 3, 0, 0), (Px{128, 0, 0, 128}));  // (64 * 255 + 64) / 128 = 128
  EXPECT_EQ(at(rgba, 3, 1, 0), (Px{0, 0, 200, 255}));
  EXPECT_EQ(at(rgba, 3, 2, 0), kClear);
  // A channel above its alpha saturates.
  auto hot = cursor_color_to_rgba(1, 1, std::vector<uint8_t>{0, 0, 200, 100}, std::nullopt);
  EXPECT_EQ(at(hot, 1, 0, 0), (Px{255, 0, 0, 100}));
}

TEST(CursorColour, WithoutAlphaTheMaskDecides) {
  // 32 x 32, alpha bytes all 0, mask 1 on the left half.
  std::vector<uint8_t> bgra(32 * 32 * 4), mask(32 * 32);
  for (size_t i = 0; i < 32 * 32; ++i) {
    bgra[i * 4 + 0] = 10;
    bgra[i * 4 + 1] = 20;
    bgra[i * 4 + 2] = 30;
    mask[i] = (i % 32) < 16 ? 1 : 0;
  }
  auto rgba = cursor_color_to_rgba(32, 32, bgra, std::span<const uint8_t>(mask));
  EXPECT_EQ(at(rgba, 32, 3, 5), kClear);
  EXPECT_EQ(at(rgba, 32, 20, 5), (Px{30, 20, 10, 255}));
  // A mask shorter than the picture: pixels beyond it are clear.
  auto short_mask = cursor_color_to_rgba(32, 32, bgra, std::span<const uint8_t>(mask).first(20));
  EXPECT_EQ(at(short_mask, 32, 19, 0), (Px{30, 20, 10, 255}));
  EXPECT_EQ(at(short_mask, 32, 21, 0), kClear);
  // No mask at all: every pixel opaque.
  auto no_mask = cursor_color_to_rgba(32, 32, bgra, std::nullopt);
  EXPECT_EQ(at(no_mask, 32, 3, 5), (Px{30, 20, 10, 255}));
}

TEST(CursorColour, ShortPixelDataLeavesTheRestClear) {
  auto rgba = cursor_color_to_rgba(2, 1, std::vector<uint8_t>{1, 2, 3, 255, 9}, std::nullopt);
  EXPECT_EQ(at(rgba, 2, 0, 0), (Px{3, 2, 1, 255}));
  EXPECT_EQ(at(rgba, 2, 1, 0), kClear);
}

TEST(CursorMaskBits, FirstByteOfEachPixel) {
  const std::vector<uint8_t> px = {1, 0, 0, 0, 0, 9, 9, 9, 255, 0, 0, 0};
  EXPECT_EQ(cursor_mask_bits(px, 0, 3), (std::vector<uint8_t>{1, 0, 1}));
  EXPECT_EQ(cursor_mask_bits(px, 2, 5), (std::vector<uint8_t>{1, 0, 0}));
  EXPECT_TRUE(cursor_mask_bits(px, 3, 1).empty());
}

TEST(CursorShape, SerialsSkipZeroAndLimitsHold) {
  EXPECT_EQ(cursor_next_serial(0), 1u);
  EXPECT_EQ(cursor_next_serial(4), 5u);
  EXPECT_EQ(cursor_next_serial(UINT32_MAX), 1u);
  CursorShape s{std::vector<uint8_t>(257 * 32 * 4), 257, 32, 0, 0, 1.0f};
  EXPECT_FALSE(cursor_shape_fits(s));
  s.width = 256;
  EXPECT_FALSE(cursor_shape_fits(s));  // the bytes no longer match
  s.rgba.resize(256 * 32 * 4);
  EXPECT_TRUE(cursor_shape_fits(s));
  s.height = 0;
  EXPECT_FALSE(cursor_shape_fits(s));
}

TEST(CursorShape, MessageCarriesBase64Pixels) {
  CursorShape s{{1, 2, 3, 4}, 1, 1, 0, 0, 1.0f};
  auto m = cursor_shape_message(9, s);
  EXPECT_EQ(m.id, 9u);
  EXPECT_EQ(m.rgba, "AQIDBA==");
  EXPECT_EQ(base64::decode_canonical(m.rgba), std::string("\x01\x02\x03\x04", 4));
  CursorLatest latest;
  EXPECT_FALSE(latest.get());
  latest.set(m);
  EXPECT_EQ(latest.get(), m);
}

}  // namespace
}  // namespace quelt
