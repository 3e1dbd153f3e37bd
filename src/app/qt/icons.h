// The icons the windows draw: the own set compiled in as resources, then
// Qt's own built-in assets as the kit's.
#pragma once

#include <QColor>
#include <QIcon>
#include <string_view>

#include "app/assets.h"

namespace quelt::app::qt {

// The one asset source of the app's windows.
const AssetSource& app_assets();

// The named icon ("copy") drawn in `tint` at `px` logical pixels; a null
// icon for a name no set has.
QIcon themed_icon(std::string_view name, QColor tint, int px);

// The app's own 512×512 icon.
QIcon app_window_icon();

}  // namespace quelt::app::qt
