#include "app/theme.h"

#include <gtest/gtest.h>

namespace quelt::app {
namespace {

TEST(Theme, ColoursByMode) {
  struct Case {
    Mode mode;
    Role role;
    Rgba rgba;
  };
  // Worked by hand from the table's hue, saturation and lightness.
  const Case cases[] = {
      {Mode::dark, Role::background, {14, 16, 19, 255}},
      {Mode::light, Role::background, {251, 251, 252, 255}},
      {Mode::light, Role::border, {0, 0, 0, 20}},
      {Mode::dark, Role::border, {255, 255, 255, 20}},
      {Mode::light, Role::primary_foreground, {255, 255, 255, 255}},
      {Mode::light, Role::danger, {217, 54, 54, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.role));
    Rgba got = to_rgba(theme_colour(c.mode, c.role));
    EXPECT_EQ(got.a, c.rgba.a);
    EXPECT_NEAR(got.r, c.rgba.r, 1);
    EXPECT_NEAR(got.g, c.rgba.g, 1);
    EXPECT_NEAR(got.b, c.rgba.b, 1);
  }
  EXPECT_FLOAT_EQ(theme_colour(Mode::dark, Role::selection).a, 0.3f);
  EXPECT_FLOAT_EQ(theme_colour(Mode::light, Role::primary_hover).h, 212);
}

}  // namespace
}  // namespace quelt::app
