// Pieces that several row shapes of the renderer share.
#pragma once

#include <QColor>
#include <string>

#include "app/theme.h"

class QLabel;
class QWidget;

namespace quelt::app::qt {

// Always plain text: names, chat and question texts come from other people
// and programs, and a label would otherwise take what looks like markup as
// markup.
QLabel* text_label(const std::string& text, int size_px, int weight, QColor colour, QWidget* parent);

// A label's font size, weight and colour (a palette, not a style sheet: style
// sheets cost most of a render); `family` when given, else the label's own.
void set_text_look(QLabel* label, int size_px, int weight, QColor colour, const char* family = nullptr);

// `side` px square, radius 8 px, the tint at 14 % behind the icon in the tint.
QLabel* icon_badge(Mode mode, const std::string& icon, Role tint, int side, int icon_px, QWidget* parent);

}  // namespace quelt::app::qt
