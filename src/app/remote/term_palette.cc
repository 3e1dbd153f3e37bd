#include "app/remote/term_palette.h"

#include <algorithm>
#include <cmath>

namespace quelt::app::remote {

namespace {

constexpr uint32_t kSixteen[16] = {0x1e1e1e, 0xcd3131, 0x0dbc79, 0xe5e510, 0x2472c8, 0xbc3fbc, 0x11a8cd, 0xe5e5e5,
                                   0x666666, 0xf14c4c, 0x23d18b, 0xf5f543, 0x3b8eea, 0xd670d6, 0x29b8db, 0xffffff};

uint8_t cube_level(int step) { return step == 0 ? 0 : static_cast<uint8_t>(40 * step + 55); }

}  // namespace

TermRgb term_palette_index_rgb(uint8_t index) {
  if (index < 16) {
    const uint32_t v = kSixteen[index];
    return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  }
  if (index < 232) {
    const int i = index - 16;
    return {cube_level(i / 36), cube_level((i / 6) % 6), cube_level(i % 6)};
  }
  const auto grey = static_cast<uint8_t>(10 * (index - 232) + 8);
  return {grey, grey, grey};
}

TermHsla term_rgb_to_hsla(TermRgb rgb) {
  const float r = static_cast<float>(rgb.r) / 255.0f;
  const float g = static_cast<float>(rgb.g) / 255.0f;
  const float b = static_cast<float>(rgb.b) / 255.0f;
  const float max = std::max({r, g, b});
  const float min = std::min({r, g, b});
  const float l = (max + min) / 2;
  const float delta = max - min;
  float s = 0;
  if (l != 0 && l != 1) s = l < 0.5f ? delta / (2 * l) : delta / (2 - 2 * l);
  float h = 0;
  if (delta != 0) {
    if (max == r) {
      h = std::fmod((g - b) / delta, 6.0f);
      if (h < 0) h += 6;
      h /= 6;
    } else if (max == g) {
      h = ((b - r) / delta + 2) / 6;
    } else {
      h = ((r - g) / delta + 4) / 6;
    }
  }
  return {h, s, l, 1};
}

TermHsla term_palette_color(const terminal::VtColor& color, TermHsla fallback) {
  using Kind = terminal::VtColor::Kind;
  switch (color.kind) {
    case Kind::standard: return fallback;
    case Kind::indexed: return term_rgb_to_hsla(term_palette_index_rgb(color.index));
    case Kind::rgb: return term_rgb_to_hsla({color.r, color.g, color.b});
  }
  return fallback;
}

std::string term_arrow_left_bytes(bool application_cursor) {
  return application_cursor ? std::string("\x1bOD") : std::string("\x1b[D");
}

}  // namespace quelt::app::remote
