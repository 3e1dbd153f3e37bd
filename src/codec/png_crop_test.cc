#include "codec/png_crop.h"

#include <gtest/gtest.h>
#include <png.h>

namespace quelt {
namespace {

LosslessPicture picture(uint64_t w, uint64_t h) {
  LosslessPicture p;
  p.width = w;
  p.height = h;
  p.pixels.resize(w * h * 4);
  for (uint64_t y = 0; y < h; ++y)
    for (uint64_t x = 0; x < w; ++x) {
      uint8_t* px = p.pixels.data() + (y * w + x) * 4;
      px[0] = uint8_t(x);      // blue
      px[1] = uint8_t(y);      // green
      px[2] = uint8_t(x + y);  // red
      px[3] = 255;
    }
  return p;
}

// Decodes with libpng's simplified reader into RGB.
std::vector<uint8_t> decode_rgb(const std::vector<uint8_t>& png, uint32_t& w, uint32_t& h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&img, png.data(), png.size()));
  EXPECT_EQ(img.format & PNG_FORMAT_FLAG_ALPHA, 0u);
  img.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> out(PNG_IMAGE_SIZE(img));
  EXPECT_TRUE(png_image_finish_read(&img, nullptr, out.data(), 0, nullptr));
  w = img.width;
  h = img.height;
  return out;
}

TEST(PngCrop, CropTouchingTheEdgesDecodesToTheSamePixels) {
  auto p = picture(20, 10);
  auto png = png_encode_crop(p, {15, 6, 5, 4});
  ASSERT_TRUE(png.ok()) << png.message();
  uint32_t w, h;
  auto rgb = decode_rgb(*png, w, h);
  ASSERT_EQ(w, 5u);
  ASSERT_EQ(h, 4u);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* px = rgb.data() + (y * w + x) * 3;
      EXPECT_EQ(px[0], uint8_t(15 + x + 6 + y));
      EXPECT_EQ(px[1], uint8_t(6 + y));
      EXPECT_EQ(px[2], uint8_t(15 + x));
    }
}

TEST(PngCrop, BadRectangles) {
  auto p = picture(20, 10);
  for (PixelRect r : {PixelRect{16, 6, 5, 4}, PixelRect{15, 7, 5, 4}, PixelRect{0, 0, 0, 4}, PixelRect{0, 0, 4, 0}}) {
    auto png = png_encode_crop(p, r);
    ASSERT_FALSE(png.ok());
    EXPECT_EQ(png.message(), "bad rect");
  }
}

TEST(LosslessPack, PacksRowsAndSetsTheFourthByte) {
  const std::vector<uint8_t> src = {1, 2, 3,  0,  4,  5,  6,  7, 99, 99,  // stride 10
                                    8, 9, 10, 11, 12, 13, 14, 15};
  auto packed = lossless_pack_bgra(src, 2, 2, 10);
  ASSERT_TRUE(packed);
  EXPECT_EQ(*packed, (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255, 8, 9, 10, 255, 12, 13, 14, 255}));
  EXPECT_FALSE(lossless_pack_bgra(src, 2, 2, 7));                            // stride too small
  EXPECT_FALSE(lossless_pack_bgra({src.data(), src.size() - 1}, 2, 2, 10));  // one byte short
}

}  // namespace
}  // namespace quelt
