#include "app/remote/term_palette.h"

#include <gtest/gtest.h>

namespace quelt::app::remote {
namespace {

using terminal::VtColor;
using Kind = VtColor::Kind;

VtColor vt_indexed(uint8_t n) { return {Kind::indexed, n}; }
VtColor vt_rgb(uint8_t r, uint8_t g, uint8_t b) { return {Kind::rgb, 0, r, g, b}; }

TEST(TermPalette, DefaultGivesTheFallbackUnchanged) {
  const TermHsla fallback{0.25f, 0.5f, 0.75f, 0.5f};
  EXPECT_EQ(term_palette_color(VtColor{}, fallback), fallback);
}

TEST(TermPalette, IndicesGiveTheTableTheCubeAndTheGreys) {
  struct Row {
    uint8_t index;
    TermRgb rgb;
  };
  const Row rows[] = {
      {0, {0x1e, 0x1e, 0x1e}},  {1, {0xcd, 0x31, 0x31}}, {7, {0xe5, 0xe5, 0xe5}}, {8, {0x66, 0x66, 0x66}},
      {15, {0xff, 0xff, 0xff}}, {16, {0, 0, 0}},         {17, {0, 0, 95}},        {52, {95, 0, 0}},
      {22, {0, 95, 0}},         {196, {255, 0, 0}},      {231, {255, 255, 255}},  {232, {8, 8, 8}},
      {244, {128, 128, 128}},   {255, {238, 238, 238}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(int(r.index));
    EXPECT_EQ(term_palette_index_rgb(r.index), r.rgb);
  }
}

TEST(TermPalette, ConvertsToHueSaturationAndLightness) {
  struct Row {
    const char* name;
    VtColor color;
    TermHsla want;
  };
  const Row rows[] = {
      {"16 black", vt_indexed(16), {0, 0, 0, 1}},
      {"231 white", vt_indexed(231), {0, 0, 1, 1}},
      {"232 grey 8", vt_indexed(232), {0, 0, 8 / 255.0f, 1}},
      {"255 grey 238", vt_indexed(255), {0, 0, 238 / 255.0f, 1}},
      {"7", vt_indexed(7), {0, 0, 229 / 255.0f, 1}},
      {"pure red", vt_rgb(255, 0, 0), {0, 1, 0.5f, 1}},
      {"pure green", vt_rgb(0, 255, 0), {1 / 3.0f, 1, 0.5f, 1}},
      {"pure blue", vt_rgb(0, 0, 255), {2 / 3.0f, 1, 0.5f, 1}},
      {"magenta: red wins the tie", vt_rgb(255, 0, 255), {5 / 6.0f, 1, 0.5f, 1}},
      {"yellow: red wins the tie", vt_rgb(255, 255, 0), {1 / 6.0f, 1, 0.5f, 1}},
      {"cyan: green wins the tie", vt_rgb(0, 255, 255), {0.5f, 1, 0.5f, 1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const TermHsla got = term_palette_color(r.color, kTermTransparent);
    EXPECT_NEAR(got.h, r.want.h, 1e-6);
    EXPECT_NEAR(got.s, r.want.s, 1e-6);
    EXPECT_NEAR(got.l, r.want.l, 1e-6);
    EXPECT_EQ(got.a, 1);
  }
  // Lightness exactly 0 or 1 has no saturation, whatever the channels' spread.
  EXPECT_EQ(term_palette_color(vt_indexed(16), kTermTransparent).s, 0);
  const TermHsla white = term_palette_color(vt_indexed(231), kTermTransparent);
  EXPECT_EQ(white.l, 1);
  EXPECT_EQ(white.s, 0) << "exactly 0, not NaN";
  // #cd3131: red the maximum with blue equal to green, a hue of 0.
  const TermHsla red = term_palette_color(vt_indexed(1), kTermTransparent);
  EXPECT_EQ(red.h, 0);
  EXPECT_NEAR(red.l, (0xcd + 0x31) / 2.0f / 255, 1e-6);
}

TEST(TermPalette, LeftArrowInBothCursorModes) {
  EXPECT_EQ(term_arrow_left_bytes(false), "\x1b[D");
  EXPECT_EQ(term_arrow_left_bytes(true), "\x1bOD");
}

}  // namespace
}  // namespace quelt::app::remote
