#include "app/qt/row_parts.h"

#include <QLabel>

#include "app/qt/icons.h"
#include "app/qt/plain_widgets.h"
#include "app/qt/text_label.h"
#include "app/qt/theme.h"

namespace quelt::app::qt {

QLabel* text_label(const std::string& text, int size_px, int weight, QColor colour, QWidget* parent) {
  auto* label = new TextLabel(QString::fromStdString(text), parent);
  label->setTextFormat(Qt::PlainText);
  set_text_look(label, size_px, weight, colour);
  return label;
}

void set_text_look(QLabel* label, int size_px, int weight, QColor colour, const char* family) {
  QFont font = family != nullptr ? QFont(QString::fromLatin1(family)) : label->font();
  font.setPixelSize(size_px);
  set_drawn_weight(font, weight);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

QLabel* icon_badge(Mode mode, const std::string& icon, Role tint_role, int side, int icon_px, QWidget* parent) {
  auto* badge = new QLabel(parent);
  badge->setObjectName(QStringLiteral("icon-badge"));
  badge->setFixedSize(side, side);
  badge->setAlignment(Qt::AlignCenter);
  QColor tint = qcolor(mode, tint_role);
  QColor fill = tint;
  fill.setAlphaF(tint.alphaF() * 0.14f);
  // Painted, not a style sheet: style sheets cost most of a render.
  badge->setPixmap(badge_pixmap(QString::fromStdString(icon), tint, fill, side, 8, icon_px));
  return badge;
}

}  // namespace quelt::app::qt
