// A job's notice as the windows show it: a label in the bottom right corner
// of the window's area for four seconds, red for errors.
#pragma once

#include "app/jobs.h"
#include "app/theme.h"

class QLabel;
class QWidget;

namespace quelt::app::qt {

// `label` is a child of `area`, made once per window (objectName "notice").
QLabel* make_notice_label(QWidget* area);
void show_notice_label(QLabel* label, QWidget* area, Mode mode, const Notice& notice);

}  // namespace quelt::app::qt
