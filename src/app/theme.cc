#include "app/theme.h"

#include <array>
#include <cmath>

namespace quelt::app {

namespace {

constexpr Hsla kBlack{0, 0, 0, 1};
constexpr Hsla kWhite{0, 0, 100, 1};
constexpr Hsla kLightPrimary{212, 91.3f, 45.1f, 1};
constexpr Hsla kDarkPrimary{208.3f, 100, 68, 1};

struct Pair {
  Hsla light, dark;
};

const std::array<Pair, kRoleCount>& table() {
  static const std::array<Pair, kRoleCount> colours{{
      {{240, 14.3f, 98.6f, 1}, {216, 15.2f, 6.5f, 1}},       // background
      {kBlack.with_alpha(0.08f), kWhite.with_alpha(0.08f)},  // border
      {{222.8f, 13.7f, 10, 1}, {216, 17.2f, 94.3f, 1}},      // foreground
      {{220, 8.9f, 46.1f, 1}, {219, 9.8f, 60, 1}},           // muted foreground
      {kLightPrimary, kDarkPrimary},                         // primary
      {kLightPrimary, kDarkPrimary},                         // primary button
      {kLightPrimary.with_alpha(0.8f), kDarkPrimary.with_alpha(0.8f)},
      {kLightPrimary.with_alpha(0.8f), kDarkPrimary.with_alpha(0.8f)},
      {kLightPrimary.with_alpha(0.9f), kDarkPrimary.with_alpha(0.9f)},
      {kLightPrimary.with_alpha(0.9f), kDarkPrimary.with_alpha(0.9f)},
      {kWhite, {208.9f, 77.1f, 6.9f, 1}},  // text on primary
      {kWhite, {208.9f, 77.1f, 6.9f, 1}},  // text on the primary button
      {kLightPrimary, kDarkPrimary},       // focus ring
      {kLightPrimary, kDarkPrimary},       // link
      {kLightPrimary.with_alpha(0.3f), kDarkPrimary.with_alpha(0.3f)},
      {kBlack.with_alpha(0.035f), kWhite.with_alpha(0.05f)},  // secondary
      {kBlack.with_alpha(0.06f), kWhite.with_alpha(0.09f)},   // secondary hover
      {kBlack.with_alpha(0.09f), kWhite.with_alpha(0.12f)},   // secondary pressed
      {kBlack.with_alpha(0.14f), kWhite.with_alpha(0.12f)},   // overlay
      {{220, 20, 96, 0.7f}, {220, 12, 6, 0.72f}},             // panel tint
      {{0, 68.2f, 53.1f, 1}, {0, 100, 74.1f, 1}},             // danger
      {{139.5f, 67, 36.9f, 1}, {136, 60.9f, 64.9f, 1}},       // success
      {{35.5f, 71, 42, 1}, {38.7f, 83.9f, 68.4f, 1}},         // warning
      {kWhite, kWhite},                                       // white
  }};
  return colours;
}

uint8_t channel(float unit) { return static_cast<uint8_t>(std::lround(std::fmin(std::fmax(unit, 0.f), 1.f) * 255)); }

}  // namespace

Hsla theme_colour(Mode mode, Role role) {
  const Pair& pair = table()[static_cast<size_t>(role)];
  return mode == Mode::dark ? pair.dark : pair.light;
}

Rgba to_rgba(Hsla c) {
  const float s = c.s / 100, l = c.l / 100;
  const float chroma = (1 - std::fabs(2 * l - 1)) * s;
  const float h = std::fmod(std::fmod(c.h, 360.f) + 360.f, 360.f) / 60;
  const float x = chroma * (1 - std::fabs(std::fmod(h, 2.f) - 1));
  float r = 0, g = 0, b = 0;
  if (h < 1) {
    r = chroma, g = x;
  } else if (h < 2) {
    r = x, g = chroma;
  } else if (h < 3) {
    g = chroma, b = x;
  } else if (h < 4) {
    g = x, b = chroma;
  } else if (h < 5) {
    r = x, b = chroma;
  } else {
    r = chroma, b = x;
  }
  const float m = l - chroma / 2;
  return Rgba{channel(r + m), channel(g + m), channel(b + m), channel(c.a)};
}

}  // namespace quelt::app
