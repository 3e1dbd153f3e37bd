#include "capture/picture.h"

#include <gtest/gtest.h>

namespace quelt {
namespace {

TEST(WindowCropRect, Table) {
  const OutputRect display{0, 0, 1920, 1080};
  struct Case {
    const char* what;
    WindowRect win;
    uint32_t w, h;
    std::optional<CropRect> want;
  };
  const Case cases[] = {
      {"larger than the display", {-5, -5, 1916, 1076}, 1921, 1081, CropRect{0, 0, 1920, 1080}},
      {"odd size rounds down", {100, 50, 901, 651}, 801, 601, CropRect{100, 50, 800, 600}},
      {"one pixel wide", {10, 10, 11, 300}, 1, 290, std::nullopt},
      {"half off the left edge", {-200, 100, 200, 400}, 400, 300, CropRect{0, 100, 400, 300}},
      {"sticks out right and bottom", {1800, 1000, 2200, 1300}, 400, 300, CropRect{1520, 780, 400, 300}},
      {"off the display entirely", {2000, 0, 2400, 300}, 400, 300, std::nullopt},
      {"touching the right edge only", {1920, 0, 2300, 300}, 380, 300, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_crop_rect(c.win, display, c.w, c.h), c.want) << c.what;
  }
  // An output that is not at the desktop origin.
  EXPECT_EQ(window_crop_rect({1950, 20, 2150, 220}, {1920, 0, 1280, 1024}, 200, 200), (CropRect{30, 20, 200, 200}));
  EXPECT_EQ(window_crop_rect({0, 0, 10, 10}, {0, 0, 0, 100}, 10, 10), std::nullopt);
}

// A raw surface whose pixel (r, c) holds bytes r, c, 7, 9 (small sizes only).
std::vector<uint8_t> numbered(uint64_t w, uint64_t h, uint64_t pitch) {
  std::vector<uint8_t> v(pitch * h, 0xEE);
  for (uint64_t r = 0; r < h; ++r)
    for (uint64_t c = 0; c < w; ++c) {
      uint8_t* p = v.data() + r * pitch + c * 4;
      p[0] = uint8_t(r);
      p[1] = uint8_t(c);
      p[2] = 7;
      p[3] = 9;
    }
  return v;
}

TEST(CropRotateCopy, StraightCopyTakesTheCropRows) {
  auto raw = numbered(5, 4, 24);  // padded rows
  SourceSurface s{raw.data(), raw.size(), 5, 4, 24};
  std::vector<uint8_t> out;
  ASSERT_TRUE(crop_rotate_copy(s, Rotation::kNone, {1, 2, 3, 2}, out).ok());
  ASSERT_EQ(out.size(), 3u * 4 * 2);
  EXPECT_EQ(out[0], 2);   // row 2
  EXPECT_EQ(out[1], 1);   // column 1
  EXPECT_EQ(out[12], 3);  // second output row is raw row 3
  EXPECT_EQ(out[4 * 2 + 1], 3);
}

TEST(CropRotateCopy, EveryRotationMapsPixelsByTheTable) {
  const uint64_t rw = 3, rh = 2;  // raw 3 wide, 2 high
  auto raw = numbered(rw, rh, rw * 4);
  SourceSurface s{raw.data(), raw.size(), rw, rh, rw * 4};
  struct Case {
    Rotation rot;
    uint64_t W, H;
  };
  for (auto c : {Case{Rotation::kCw90, 2, 3}, Case{Rotation::kCw180, 3, 2}, Case{Rotation::kCw270, 2, 3}}) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(crop_rotate_copy(s, c.rot, {0, 0, c.W, c.H}, out).ok());
    ASSERT_EQ(out.size(), c.W * c.H * 4);
    for (uint64_t Y = 0; Y < c.H; ++Y)
      for (uint64_t X = 0; X < c.W; ++X) {
        uint64_t R, C;
        if (c.rot == Rotation::kCw90) {
          R = c.W - 1 - X;
          C = Y;
        } else if (c.rot == Rotation::kCw180) {
          R = c.H - 1 - Y;
          C = c.W - 1 - X;
        } else {
          R = X;
          C = c.H - 1 - Y;
        }
        const uint8_t* p = out.data() + (Y * c.W + X) * 4;
        EXPECT_EQ(p[0], R);
        EXPECT_EQ(p[1], C);
        EXPECT_EQ(p[2], 7);
        EXPECT_EQ(p[3], 9);
      }
  }
}

TEST(CropRotateCopy, PortraitRawBecomesLandscapeWithBandsAcrossThreads) {
  // 1080 x 1920 raw turned by 90 degrees: 1920 wide, 1080 high.
  const uint64_t rw = 1080, rh = 1920;
  std::vector<uint8_t> raw(rw * rh * 4);
  for (uint64_t r = 0; r < rh; ++r)
    for (uint64_t c = 0; c < rw; ++c) {
      uint8_t* p = raw.data() + (r * rw + c) * 4;
      p[0] = uint8_t(r);
      p[1] = uint8_t(r >> 8);
      p[2] = uint8_t(c);
      p[3] = uint8_t(c >> 8);
    }
  SourceSurface s{raw.data(), raw.size(), rw, rh, rw * 4};
  std::vector<uint8_t> out;
  ASSERT_TRUE(crop_rotate_copy(s, Rotation::kCw90, {0, 0, 1920, 1080}, out).ok());
  auto src_of = [&](uint64_t X, uint64_t Y) {
    const uint8_t* p = out.data() + (Y * 1920 + X) * 4;
    return std::pair<uint64_t, uint64_t>{p[0] | (p[1] << 8), p[2] | (p[3] << 8)};
  };
  EXPECT_EQ(src_of(0, 0), (std::pair<uint64_t, uint64_t>{1919, 0}));
  EXPECT_EQ(src_of(1919, 1079), (std::pair<uint64_t, uint64_t>{0, 1079}));
  EXPECT_EQ(src_of(5, 1000), (std::pair<uint64_t, uint64_t>{1914, 1000}));
}

TEST(CropRotateCopy, ZeroWidthGivesAnEmptyBufferAndOutsideIsRefused) {
  auto raw = numbered(4, 4, 16);
  SourceSurface s{raw.data(), raw.size(), 4, 4, 16};
  std::vector<uint8_t> out(10, 1);
  ASSERT_TRUE(crop_rotate_copy(s, Rotation::kNone, {0, 0, 0, 4}, out).ok());
  EXPECT_TRUE(out.empty());
  auto bad = crop_rotate_copy(s, Rotation::kNone, {2, 0, 3, 1}, out);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message(), "crop outside the picture");
}

TEST(AppNameFromPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Program Files\\Notes\\notes.exe", "notes"},
      {"C:/tools/EDITOR.EXE", "EDITOR"},
      {"/usr/bin/firefox-esr", "firefox-esr"},
      {"C:\\x\\.exe", ""},
      {"plain.ExE", "plain"},
      {"exe", "exe"},
      {"", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(app_name_from_path(in), want) << in;
}

}  // namespace
}  // namespace quelt
