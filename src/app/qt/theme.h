// The theme's colours and the text size on Qt's application, its palette
// and its fonts.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <cmath>

#include "app/theme.h"

class QApplication;
class QStyle;
class QWidget;

namespace quelt::app::qt {

QColor qcolor(Hsla colour);
QColor qcolor(Mode mode, Role role);
// "rgba(r, g, b, a)" for style sheets.
QString css(Mode mode, Role role);
QString css(QColor colour);

QPalette theme_palette(Mode mode);
// The base font (DejaVu Sans) at `size` px and the palette of `mode`.
void apply_theme(QApplication& application, Mode mode, float size);

// The application's style: the platform's own, with the menu bar's overflow
// arrows drawn from the app's icons (the style's own are PNG files read, and
// the icon theme looked up, as the first menu bar is made: on the way to the
// window's first picture, for a button shown only when the menus don't fit).
QStyle* make_app_style();

// The mode a widget is drawn in now, read from its palette.
Mode widget_mode(const QWidget& widget);
// The app's text size in px (its rem), 14 before one is set.
float app_rem();
inline int rem_px(float rem, double n) { return static_cast<int>(std::lround(n * rem)); }

// The monospace family that stands in for "Menlo".
inline constexpr const char* kMonoFamily = "DejaVu Sans Mono";
inline constexpr const char* kSansFamily = "DejaVu Sans";

}  // namespace quelt::app::qt
