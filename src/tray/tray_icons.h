// The tray's two pictures, made once from the app icon: the icon scaled to
// 32 x 32, and the same with a blue dot for "someone is viewing".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "capture/video_types.h"

namespace quelt::tray {

inline constexpr uint32_t kIconSize = 32;

struct TrayIcons {
  std::optional<ScaledPicture> plain;  // BGRA, rows top to bottom
  std::optional<ScaledPicture> badge;
};

// Both from a PNG with an alpha channel; both none when it doesn't decode as
// one or can't be scaled.
TrayIcons tray_icons_make(std::string_view png);

// The app icon's pair, made on first use.
const TrayIcons& tray_icons();

// Draws the dot into the lower right corner: radius 0.22 w, blue
// (59, 130, 246) inside r - 1.5, a white rim out to r.
void tray_badge_draw(ScaledPicture& picture);

// ARGB32 in network byte order, the pixel layout of D-Bus tray icons.
std::vector<uint8_t> tray_icon_argb(const ScaledPicture& picture);

}  // namespace quelt::tray
