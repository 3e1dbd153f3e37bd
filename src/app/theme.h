// The app's own colours, one set for a light and one for a dark desktop,
// laid over the widget kit's on every change of appearance.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quelt::app {

enum class Mode { light, dark };

// Hue in degrees, saturation and lightness in percent, alpha 0 to 1.
struct Hsla {
  float h = 0, s = 0, l = 0, a = 1;
  Hsla with_alpha(float alpha) const { return Hsla{h, s, l, alpha}; }
};

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};
Rgba to_rgba(Hsla colour);

enum class Role : uint8_t {
  background,
  border,
  foreground,
  muted_foreground,
  primary,
  primary_button,
  primary_pressed,
  primary_button_pressed,
  primary_hover,
  primary_button_hover,
  primary_foreground,
  primary_button_foreground,
  ring,
  link,  // the slot that follows the primary colour beside the focus ring
  selection,
  secondary,        // also the card fill
  secondary_hover,  // also the subtle overlay behind segmented choices
  secondary_active,
  overlay,
  panel_tint,
  danger,
  success,
  warning,
  white,
};
inline constexpr size_t kRoleCount = static_cast<size_t>(Role::white) + 1;

Hsla theme_colour(Mode mode, Role role);

}  // namespace quelt::app
