// The app icon (data/app/quelt.png) inside the program: the desktop menu's
// icon, the tray's picture and the notifications' icon file.
#pragma once

#include <string_view>

namespace quelt {

std::string_view app_icon_png();

}  // namespace quelt
