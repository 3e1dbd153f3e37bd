#include "video/display_thumbs.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "testmode/displays.h"
#include "video/png_read_test_util.h"

namespace quelt {
namespace {

LosslessPicture thumbs_source(uint64_t w, uint64_t h) {
  LosslessPicture p;
  p.width = w;
  p.height = h;
  p.pixels.resize(w * h * 4);
  for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = (i % 4 == 3) ? 255 : uint8_t(i / 4 % 251);
  return p;
}

TEST(DisplayThumbs, FitsIntoTheBoxWithoutEnlarging) {
  struct Case {
    uint64_t w, h, tw, th;
  };
  const Case cases[] = {{1920, 1080, 320, 180}, {1080, 1920, 113, 200}, {300, 150, 300, 150}, {640, 200, 320, 100}};
  for (const auto& c : cases) {
    auto png = thumbs_png(thumbs_source(c.w, c.h));
    ASSERT_TRUE(png.ok()) << c.w;
    auto back = testing::png_read_bgra(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(back->height, c.th) << c.w << "x" << c.h;
  }
  // Unscaled pictures keep their pixels.
  const auto small = thumbs_source(300, 150);
  auto back = testing::png_read_bgra(*thumbs_png(small));
  EXPECT_EQ(back->bgra, small.pixels);
}

TEST(DisplayThumbs, BadPicturesFail) {
  LosslessPicture empty;
  EXPECT_FALSE(thumbs_png(empty).ok());
  auto truncated = thumbs_source(1920, 1080);
  truncated.pixels.resize(100);
  EXPECT_FALSE(thumbs_png(truncated).ok());
}

TEST(DisplayThumbs, EveryTestDisplay) {
  TestDisplays displays(TestSize{640, 360}, 30);
  auto thumbs = thumbs_all_displays(displays);
  ASSERT_EQ(thumbs.size(), 2u);
  EXPECT_EQ(thumbs[0].id, 0u);
  EXPECT_EQ(thumbs[1].id, 1u);
  for (const auto& t : thumbs) {
    auto back = testing::png_read_bgra(t.png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 320u);
    EXPECT_EQ(back->height, 180u);
  }
  auto msg = thumbs_message(thumbs);
  ASSERT_EQ(msg.thumbs.size(), 2u);
  EXPECT_EQ(msg.thumbs[1].id, 1u);
  auto png = base64::decode_canonical(msg.thumbs[1].png);
  ASSERT_TRUE(png);
  EXPECT_EQ(std::vector<uint8_t>(png->begin(), png->end()), thumbs[1].png);
}

}  // namespace
}  // namespace quelt
