// The app icon (data/app/quelt.png) inside the program, for the desktop's menu.
#pragma once

#include <string_view>

namespace quelt::ipc {

std::string_view app_icon_png();

}  // namespace quelt::ipc
