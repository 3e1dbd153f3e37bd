#include "video/marks.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "codec/png_crop.h"
#include "video/png_read_test_util.h"

namespace quelt {
namespace {

using Px = std::array<uint8_t, 4>;
constexpr Px kGrey{64, 64, 64, 255}, kMark{255, 0, 230, 255}, kText{255, 255, 255, 255};

struct Picture {
  uint64_t width, height;
  std::vector<uint8_t> pixels;
  Picture(uint64_t w, uint64_t h) : width(w), height(h), pixels(w * h * 4) {
    for (size_t i = 0; i < pixels.size(); i += 4) std::memcpy(&pixels[i], kGrey.data(), 4);
  }
  Px at(uint64_t x, uint64_t y) const {
    Px p;
    std::memcpy(p.data(), &pixels[(y * width + x) * 4], 4);
    return p;
  }
  void draw(uint64_t number, MarkRect r) { marks_draw(pixels, width, height, number, r); }
};

std::filesystem::path fixture_path() {
  const char* src = std::getenv("QUELT_SOURCE_DIR");
  return std::filesystem::path(src ? src : ".") / "src/video/testdata/marks_expected.png";
}

// Three marks: a label above its frame, one inside (y below 14) with two
// digits, and one clamped at the right and bottom edges.
Picture fixture_picture() {
  Picture p(64, 48);
  p.draw(7, {4, 20, 20, 12});
  p.draw(12, {30, 3, 14, 20});
  p.draw(3, {52.4, 34.6, 30, 30});
  return p;
}

TEST(Marks, MatchTheFixturePixelForPixel) {
  const Picture p = fixture_picture();
  if (std::getenv("QUELT_WRITE_FIXTURES")) {
    LosslessPicture lp{p.pixels, p.width, p.height, 0};
    auto png = png_encode_crop(lp, {0, 0, p.width, p.height});
    ASSERT_TRUE(png.ok());
    std::ofstream(fixture_path(), std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), long(png->size()));
  }
  std::ifstream in(fixture_path(), std::ios::binary);
  ASSERT_TRUE(in) << fixture_path();
  std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto expected = testing::png_read_bgra(png);
  ASSERT_TRUE(expected);
  ASSERT_EQ(expected->width, p.width);
  ASSERT_EQ(expected->height, p.height);
  EXPECT_EQ(expected->bgra, p.pixels);
}

TEST(Marks, FrameLabelAndDigitPlaces) {
  Picture p(64, 48);
  p.draw(7, {4, 20, 20, 12});
  // Frame: two pixels thick, right column at x + w.
  EXPECT_EQ(p.at(4, 20), kMark);
  EXPECT_EQ(p.at(5, 21), kMark);
  EXPECT_EQ(p.at(6, 22), kGrey);
  EXPECT_EQ(p.at(24, 26), kMark);
  EXPECT_EQ(p.at(23, 26), kMark);
  EXPECT_EQ(p.at(25, 26), kGrey);
  EXPECT_EQ(p.at(10, 32), kMark);
  EXPECT_EQ(p.at(10, 33), kGrey);
  // Label above: rows 6..19, columns 4..13 for one digit.
  EXPECT_EQ(p.at(4, 6), kMark);
  EXPECT_EQ(p.at(13, 19), kMark);
  EXPECT_EQ(p.at(14, 10), kGrey);
  EXPECT_EQ(p.at(4, 5), kGrey);
  // The 7's top row covers columns 6..11 on rows 8 and 9; its second row only the right cell.
  for (uint64_t x = 6; x <= 11; ++x) EXPECT_EQ(p.at(x, 8), kText) << x;
  EXPECT_EQ(p.at(6, 10), kMark);
  EXPECT_EQ(p.at(10, 10), kText);
  EXPECT_EQ(p.at(11, 11), kText);
}

TEST(Marks, LabelPlacementAndWidth) {
  Picture inside(64, 48);
  inside.draw(12, {2, 10, 30, 30});
  EXPECT_EQ(inside.at(2 + 17, 22), kMark);  // 18 columns wide, rows 10..23
  EXPECT_EQ(inside.at(2 + 18, 22), kGrey);
  EXPECT_EQ(inside.at(2 + 17, 23), kMark);
  EXPECT_EQ(inside.at(10, 24), kGrey);
  Picture above(64, 48);
  above.draw(12, {2, 14, 30, 30});
  EXPECT_EQ(above.at(5, 0), kMark);
  EXPECT_EQ(above.at(19, 13), kMark);
  EXPECT_EQ(above.at(20, 5), kGrey);
  EXPECT_EQ(above.at(6, 2), kText);  // the 1's top cell
  EXPECT_EQ(above.at(4, 2), kMark);
}

TEST(Marks, NothingDrawnTable) {
  const MarkRect cases[] = {
      {10, 10, 0, 10},  {10, 10, 10, 0}, {-30, 5, 20, 20},
      {5, -30, 20, 20}, {0, 0, 0.4, 10}, {std::nan(""), 0, std::nan(""), 5},
      {70, 5, 5, 5},    {5, 50, 5, 5},
  };
  for (const auto& r : cases) {
    Picture p(64, 48);
    const auto before = p.pixels;
    p.draw(5, r);
    EXPECT_EQ(p.pixels, before) << r.x << "," << r.y << "," << r.w << "," << r.h;
  }
  Picture one(1, 1);
  one.draw(1, {0, 0, 5, 5});
  EXPECT_EQ(one.at(0, 0), kGrey);
}

TEST(Marks, WidthOneStillGetsTwoColumns) {
  Picture p(64, 48);
  p.draw(1, {10, 20, 1, 10});
  EXPECT_EQ(p.at(10, 25), kMark);
  EXPECT_EQ(p.at(11, 25), kMark);
  EXPECT_EQ(p.at(12, 25), kGrey);
}

TEST(Marks, HugeValuesAndShortBuffersAreSafe) {
  Picture p(64, 48);
  const auto before = p.pixels;
  p.draw(UINT64_MAX, {-1e300, -1e300, 1e300, 1e300});  // saturates: x + w is -1
  EXPECT_EQ(p.pixels, before);
  p.draw(UINT64_MAX, {0, 20, 1e300, 1e300});  // clamped to the edges
  EXPECT_EQ(p.at(63, 47), kMark);
  EXPECT_EQ(p.at(62, 30), kMark);
  EXPECT_EQ(p.at(61, 30), kGrey);
  EXPECT_EQ(p.at(63, 6), kMark);  // 20 digits: the label runs off the right edge
  std::vector<uint8_t> short_buffer(10, 0);
  marks_draw(short_buffer, 64, 48, 3, {0, 0, 10, 10});
  EXPECT_EQ(short_buffer, std::vector<uint8_t>(10, 0));
}

}  // namespace
}  // namespace quelt
