#include "tray/tray_icons.h"

#include <png.h>

#include <gtest/gtest.h>

#include "capture/thumbs.h"
#include "platform/app_icon.h"

namespace quelt::tray {
namespace {

std::array<uint8_t, 4> at(const ScaledPicture& p, uint64_t x, uint64_t y) {
  const uint8_t* px = p.pixels.data() + (y * p.width + x) * 4;
  return {px[0], px[1], px[2], px[3]};
}

// A PNG of `format` (libpng's PNG_FORMAT_*), w x h, every pixel the same.
std::string png_of(png_uint_32 format, png_uint_32 w, png_uint_32 h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = format;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image), 100);
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
  return out;
}

TEST(TrayIcons, BothAre32AndTheBadgeHasABlueDotWithAWhiteRim) {
  const TrayIcons& icons = tray_icons();
  ASSERT_TRUE(icons.plain && icons.badge);
  for (const auto* p : {&*icons.plain, &*icons.badge}) {
    EXPECT_EQ(p->width, 32u);
    EXPECT_EQ(p->height, 32u);
    EXPECT_EQ(p->pixels.size(), 32u * 32u * 4u);
  }
  // BGRA: blue (59, 130, 246) at the dot's centre, white on its rim.
  const std::array<uint8_t, 4> blue = {246, 130, 59, 255};
  const std::array<uint8_t, 4> white = {255, 255, 255, 255};
  EXPECT_EQ(at(*icons.badge, 24, 24), blue);
  EXPECT_EQ(at(*icons.badge, 22, 22), blue);
  // r = 7.04, centre (24.46, 24.46): (31, 24) lies 6.56 out, on the rim.
  EXPECT_EQ(at(*icons.badge, 31, 24), white);
  EXPECT_EQ(at(*icons.badge, 24, 31), white);
  // The corners and the rest of the picture stay as scaled.
  for (auto [x, y] : std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}, {31, 0}, {0, 31}, {31, 31}, {10, 10}}) {
    EXPECT_EQ(at(*icons.badge, x, y), at(*icons.plain, x, y)) << x << "," << y;
  }
  size_t changed = 0;
  for (uint64_t y = 0; y < 32; ++y) {
    for (uint64_t x = 0; x < 32; ++x) changed += at(*icons.badge, x, y) != at(*icons.plain, x, y) ? 1 : 0;
  }
  EXPECT_GT(changed, 100u);  // π · 7.04² ≈ 156 pixels, less those already blue or white
  EXPECT_LT(changed, 170u);
}

TEST(TrayIcons, ThePlainIconIsTheScaledAppIcon) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const std::string_view png = app_icon_png();
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  EXPECT_EQ(image.width, 512u);
  auto scaled = thumbs_scale_frame(pixels, 512, 512, 512 * 4, Box{32, 32});
  ASSERT_TRUE(scaled);
  EXPECT_EQ(tray_icons().plain->pixels, scaled->pixels);
}

TEST(TrayIcons, OnlyAPictureWithAlphaIsUsed) {
  const TrayIcons rgba = tray_icons_make(png_of(PNG_FORMAT_RGBA, 64, 64));
  ASSERT_TRUE(rgba.plain && rgba.badge);
  EXPECT_EQ(rgba.plain->width, 32u);
  EXPECT_EQ(at(*rgba.plain, 0, 0), (std::array<uint8_t, 4>{100, 100, 100, 255}));
  for (png_uint_32 format : {png_uint_32{PNG_FORMAT_RGB}, png_uint_32{PNG_FORMAT_GRAY}}) {
    const TrayIcons none = tray_icons_make(png_of(format, 64, 64));
    EXPECT_FALSE(none.plain || none.badge);
  }
  const TrayIcons broken = tray_icons_make("not a png");
  EXPECT_FALSE(broken.plain || broken.badge);
}

TEST(TrayIcons, NetworkOrderArgb) {
  ScaledPicture p;
  p.width = 1;
  p.height = 1;
  p.pixels = {1, 2, 3, 4};  // B G R A
  EXPECT_EQ(tray_icon_argb(p), (std::vector<uint8_t>{4, 3, 2, 1}));
}

}  // namespace
}  // namespace quelt::tray
