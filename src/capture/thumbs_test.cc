#include "capture/thumbs.h"

#include <gtest/gtest.h>

namespace quelt {
namespace {

TEST(ThumbsScaleFrame, OutputSizes) {
  struct Case {
    uint64_t w, h;
    Box box;
    uint64_t want_w, want_h;
  };
  const Case cases[] = {
      {3840, 2160, {1600, 1600}, 1600, 900}, {3840, 2160, {320, 200}, 320, 180}, {1, 10000, {160, 160}, 1, 160},
      {100, 50, {320, 200}, 100, 50},        {1920, 1080, {320, 200}, 320, 180},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> px(c.w * c.h * 4, 10);
    auto out = thumbs_scale_frame(px, c.w, c.h, c.w * 4, c.box);
    ASSERT_TRUE(out) << c.w << "x" << c.h;
    EXPECT_EQ(out->width, c.want_w);
    EXPECT_EQ(out->height, c.want_h);
    EXPECT_EQ(out->pixels.size(), c.want_w * c.want_h * 4);
  }
}

TEST(ThumbsScaleFrame, InvalidSourcesGiveNothing) {
  std::vector<uint8_t> px(4 * 4 * 4);
  EXPECT_FALSE(thumbs_scale_frame(px, 4, 4, 15, {2, 2}));                          // stride too small
  EXPECT_FALSE(thumbs_scale_frame({px.data(), px.size() - 1}, 4, 4, 16, {2, 2}));  // one byte short
  EXPECT_FALSE(thumbs_scale_frame(px, 0, 4, 16, {2, 2}));
  EXPECT_FALSE(thumbs_scale_frame(px, 4, 0, 16, {2, 2}));
  EXPECT_TRUE(thumbs_scale_frame({px.data(), 4 * 4 + 16 * 3}, 4, 4, 16, {2, 2}));  // exactly enough
}

TEST(ThumbsScaleFrame, BoxAverageTruncatesAndSetsAlpha) {
  // 4 x 2 picture into 2 x 1: each output pixel averages a 2 x 2 block.
  const uint8_t px[] = {
      254, 0, 10, 1, 255, 0, 11, 1, 0, 100, 0, 0, 0, 101, 0, 0,
      254, 0, 10, 1, 255, 0, 12, 1, 0, 100, 0, 0, 0, 100, 0, 0,
  };
  auto out = thumbs_scale_frame(px, 4, 2, 16, {2, 1});
  ASSERT_TRUE(out);
  ASSERT_EQ(out->width, 2u);
  ASSERT_EQ(out->height, 1u);
  const std::vector<uint8_t> want = {254, 0, 10, 255, 0, 100, 0, 255};
  EXPECT_EQ(out->pixels, want);
}

TEST(ThumbsScaleFrame, SmallerThanTheBoxIsAPackedCopy) {
  // Stride 12 for a 2-pixel row: the padding must not show up.
  const uint8_t px[] = {1, 2, 3, 4, 5, 6, 7, 8, 99, 99, 99, 99, 9, 10, 11, 12, 13, 14, 15, 16, 99, 99, 99, 99};
  auto out = thumbs_scale_frame(px, 2, 2, 12, {100, 100});
  ASSERT_TRUE(out);
  const std::vector<uint8_t> want = {1, 2, 3, 255, 5, 6, 7, 255, 9, 10, 11, 255, 13, 14, 15, 255};
  EXPECT_EQ(out->pixels, want);
}

TEST(ThumbsScaleFrame, UnevenBoxesCoverEverySourcePixel) {
  // 3 x 1 into 2 x 1 (scale 2/3): boxes are columns [0,1) and [1,3).
  const uint8_t px[] = {30, 0, 0, 0, 60, 0, 0, 0, 91, 0, 0, 0};
  auto out = thumbs_scale_frame(px, 3, 1, 12, {2, 100});
  ASSERT_TRUE(out);
  ASSERT_EQ(out->width, 2u);
  ASSERT_EQ(out->height, 1u);
  EXPECT_EQ(out->pixels[0], 30);
  EXPECT_EQ(out->pixels[4], 75);
}

}  // namespace
}  // namespace quelt
