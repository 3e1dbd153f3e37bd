// The theme's colours and the text size on Qt's application, its palette
// and its fonts.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

#include "app/theme.h"

class QApplication;

namespace quelt::app::qt {

QColor qcolor(Hsla colour);
QColor qcolor(Mode mode, Role role);
// "rgba(r, g, b, a)" for style sheets.
QString css(Mode mode, Role role);
QString css(QColor colour);

QPalette theme_palette(Mode mode);
// The base font (DejaVu Sans) at `size` px and the palette of `mode`.
void apply_theme(QApplication& application, Mode mode, float size);

// The monospace family that stands in for "Menlo".
inline constexpr const char* kMonoFamily = "DejaVu Sans Mono";
inline constexpr const char* kSansFamily = "DejaVu Sans";

}  // namespace quelt::app::qt
