#include "app/remote/layout.h"

#include <gtest/gtest.h>

namespace quelt::app::remote {
namespace {

using viewer::RemoteDisplay;

RemoteDisplay pixels(uint32_t w, uint32_t h) { return RemoteDisplay{0, w, h, 0, 0, 0, 0}; }

TEST(DisplayLayout, OneDisplayFillsItsWidthCentredWithoutInset) {
  const auto rects = display_layout({pixels(1920, 1080)}, Bounds{0, 0, 960, 600});
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0], (DisplayRect{0, 0, 30, 960, 540}));
  // The screen's origin moves every rectangle.
  EXPECT_EQ(display_layout({pixels(1920, 1080)}, Bounds{200, 50, 960, 600})[0], (DisplayRect{0, 200, 80, 960, 540}));
}

TEST(DisplayLayout, TwoUnpositionedDisplaysSitSideBySideInsetByTwo) {
  const auto rects = display_layout({pixels(1920, 1080), pixels(1920, 1080)}, Bounds{0, 0, 1000, 400});
  ASSERT_EQ(rects.size(), 2u);
  const double s = std::min(994.0 / 3840, 394.0 / 1080);
  const double ax = (1000 - 3840 * s) / 2, ay = (400 - 1080 * s) / 2;
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(rects[k].slot, k);
    EXPECT_FLOAT_EQ(rects[k].x, static_cast<float>(1920 * s * k + ax + 2));
    EXPECT_FLOAT_EQ(rects[k].y, static_cast<float>(ay + 2));
    EXPECT_FLOAT_EQ(rects[k].w, static_cast<float>(1920 * s - 4));
    EXPECT_FLOAT_EQ(rects[k].h, static_cast<float>(1080 * s - 4));
  }
}

TEST(DisplayLayout, PositionedDisplaysKeepTheirDesktopPlaces) {
  // Points sizes and positions: the second display stands below the first.
  const std::vector<RemoteDisplay> d = {{1, 3840, 2160, 0, 0, 1920, 1080}, {2, 1920, 1080, 0, 1080, 1920, 1080}};
  const auto rects = display_layout(d, Bounds{0, 0, 406, 406});
  ASSERT_EQ(rects.size(), 2u);
  const float s = 400.0f / 2160;
  EXPECT_FLOAT_EQ(rects[1].y - rects[0].y, 1080 * s);
  EXPECT_FLOAT_EQ(rects[0].x, rects[1].x);
  // Without every points width, the same list goes side by side.
  std::vector<RemoteDisplay> partly = d;
  partly[1].points_width = 0;
  const auto side = display_layout(partly, Bounds{0, 0, 406, 406});
  EXPECT_FLOAT_EQ(side[0].y, side[1].y);
  EXPECT_GT(side[1].x, side[0].x);
}

TEST(DisplayLayout, NothingToLayOut) {
  EXPECT_TRUE(display_layout({}, Bounds{0, 0, 960, 600}).empty());
  EXPECT_FALSE(display_hit_test({}, 10, 10));
  EXPECT_FALSE(viewport_device_sizes({}, 1));
}

TEST(DisplayHitTest, InsideNearestAndClamped) {
  const std::vector<DisplayRect> two = {{0, 0, 0, 100, 100}, {1, 200, 0, 100, 100}};
  struct Case {
    float x, y;
    DisplayHit hit;
  };
  const Case cases[] = {
      {50, 25, {0, 0.5f, 0.25f}},  // inside the first
      {250, 50, {1, 0.5f, 0.5f}},  // inside the second
      {-40, 50, {0, 0, 0.5f}},     // left of everything: u 0
      {140, 50, {0, 1, 0.5f}},     // in the gap, nearer the first centre
      {160, 50, {1, 0, 0.5f}},     // in the gap, nearer the second
      {150, 50, {0, 1, 0.5f}},     // halfway: the earlier slot
      {250, 400, {1, 0.5f, 1}},    // below: v clamped
  };
  for (const Case& c : cases) {
    auto hit = display_hit_test(two, c.x, c.y);
    ASSERT_TRUE(hit) << c.x;
    EXPECT_EQ(*hit, c.hit) << c.x << "," << c.y;
  }
  // With one display every point goes to it.
  EXPECT_EQ(*display_hit_test({{0, 10, 10, 100, 50}}, 500, -5), (DisplayHit{0, 1, 0}));
}

TEST(ViewportSizes, RoundedSaturatedAndHeldBackAtSixteen) {
  EXPECT_EQ(*viewport_device_sizes({{0, 0, 0, 960.4f, 540.6f}}, 2), (ViewportSizes{{1921, 1081}}));
  EXPECT_FALSE(viewport_device_sizes({{0, 0, 0, 8, 540}}, 2));    // 16 device px wide
  EXPECT_TRUE(viewport_device_sizes({{0, 0, 0, 8.5f, 540}}, 2));  // 17
  EXPECT_FALSE(viewport_device_sizes({{0, 0, 0, -30, 540}}, 1));  // negative gives 0
  EXPECT_EQ(*viewport_device_sizes({{0, 0, 0, 3e9f, 100}}, 2), (ViewportSizes{{UINT32_MAX, 200}}));
}

}  // namespace
}  // namespace quelt::app::remote
