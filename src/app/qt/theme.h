// The theme's colours and the text size on Qt's application, its palette
// and its fonts.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <cmath>

#include "app/theme.h"

class QApplication;
class QFont;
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

// The weight of the face `family` draws `weight` with: the nearest one it
// has, as the toolkit chooses it; `weight` itself when the family is unknown
// or two faces are as near. Every weight asked for makes a font engine of its
// own at each size, though 500 and 400 draw one face, and each engine costs
// the start its font matching, face and shaper.
int drawn_weight(const QString& family, int weight);
// `font` at `weight`, as drawn_weight() gives it for the font's family.
void set_drawn_weight(QFont& font, int weight);

// The mode a widget is drawn in now, read from its palette.
Mode widget_mode(const QWidget& widget);
// The app's text size in px (its rem), 14 before one is set.
float app_rem();
inline int rem_px(float rem, double n) { return static_cast<int>(std::lround(n * rem)); }

// The monospace family that stands in for "Menlo".
inline constexpr const char* kMonoFamily = "DejaVu Sans Mono";
inline constexpr const char* kSansFamily = "DejaVu Sans";

}  // namespace quelt::app::qt
