#include "app/qt/plain_widgets.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <map>
#include <tuple>

#include "app/qt/icons.h"

namespace quelt::app::qt {

namespace {

// A transparent square of `side` px, sharp on screens of either pixel ratio.
QPixmap blank(int side) {
  QPixmap pixmap(side * 2, side * 2);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

// Draws with `draw` on an antialiased painter whose brush is `colour`.
template <class F>
void fill_shape(QPixmap& pixmap, QColor colour, F draw) {
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  draw(painter);
}

}  // namespace

void CardFrame::set_colours(QColor border, QColor fill, int radius) {
  if (border == border_ && fill == fill_ && radius == radius_) return;
  border_ = border;
  fill_ = fill;
  radius_ = radius;
  update();
}

void CardFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(border_, 1));
  painter.setBrush(fill_);
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
}

QPixmap badge_pixmap(const QString& icon, QColor tint, QColor fill, int side, int radius, int icon_px) {
  // Drawn once per look: every render asks for the same few.
  static std::map<std::tuple<QString, QRgb, QRgb, int, int, int>, QPixmap> drawn;
  const auto key = std::make_tuple(icon, tint.rgba(), fill.rgba(), side, radius, icon_px);
  if (auto found = drawn.find(key); found != drawn.end()) return found->second;
  QPixmap pixmap = blank(side);
  fill_shape(pixmap, fill, [&](QPainter& painter) {
    painter.drawRoundedRect(QRectF(0, 0, side, side), radius, radius);
    if (icon.isEmpty()) return;
    const QPixmap glyph = themed_icon(icon.toStdString(), tint, icon_px).pixmap(QSize(icon_px, icon_px), 2.0);
    painter.drawPixmap(QRectF((side - icon_px) / 2.0, (side - icon_px) / 2.0, icon_px, icon_px), glyph,
                       QRectF(glyph.rect()));
  });
  drawn.emplace(key, pixmap);
  return pixmap;
}

QPixmap dot_pixmap(QColor colour, int side) {
  QPixmap pixmap = blank(side);
  fill_shape(pixmap, colour, [&](QPainter& painter) { painter.drawEllipse(QRectF(0, 0, side, side)); });
  return pixmap;
}

QPixmap swatch_pixmap(QColor colour, QColor ring, int side, qreal ratio) {
  QPixmap pixmap(static_cast<int>(std::ceil(side * ratio)), static_cast<int>(std::ceil(side * ratio)));
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  fill_shape(pixmap, colour, [&](QPainter& painter) {
    const QRectF whole(0, 0, side, side);
    painter.drawEllipse(whole);
    if (ring.alpha() == 0) return;
    // The ring covers the dot's outer 2 px, as a border over the fill would.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ring, 2));
    painter.drawEllipse(whole.adjusted(1, 1, -1, -1));
  });
  return pixmap;
}

}  // namespace quelt::app::qt
