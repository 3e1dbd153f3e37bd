// The terminal view's colours: a cell's colour as the screen keeps it
// (the default, one of 256 indices, or red, green and blue) as the hue,
// saturation, lightness and alpha the drawing takes, and the left arrow's
// bytes in both cursor modes.
#pragma once

#include <string>

#include "terminal/vt_screen.h"

namespace quelt::app::remote {

// Each part 0 to 1 (hue as a fraction of the circle).
struct TermHsla {
  float h = 0, s = 0, l = 0, a = 1;
  bool operator==(const TermHsla&) const = default;
};

inline constexpr TermHsla kTermTransparent{0, 0, 0, 0};

// The default colour gives `fallback` unchanged; indices 0 to 15 the
// table, 16 to 231 the 6 x 6 x 6 cube, 232 to 255 the greys.
TermHsla term_palette_color(const terminal::VtColor& color, TermHsla fallback);

// The red, green and blue bytes of an index, before the conversion.
struct TermRgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const TermRgb&) const = default;
};
TermRgb term_palette_index_rgb(uint8_t index);

// 8-bit channels to HSL: ties between maxima go to red, then green.
TermHsla term_rgb_to_hsla(TermRgb rgb);

// ESC [ D, or ESC O D in the application-cursor mode.
std::string term_arrow_left_bytes(bool application_cursor);

}  // namespace quelt::app::remote
