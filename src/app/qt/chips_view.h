// The Qt side of choice chips: a track of one button per chip, named
// `<id>/<index>`, rebuilt only when the chips change.
#pragma once

#include <QWidget>

#include "app/page.h"

namespace quelt::app::qt {

QWidget* make_chip_track();
// Sets the chips of `control` on a track made by make_chip_track; `rem` is
// the base text size in px. Clicks reach `on_click` as (id, index).
void fill_chip_track(QWidget* track, const Control& control, Mode mode, float rem, const ClickHandler& on_click);

}  // namespace quelt::app::qt
