#include "app/qt/switch_box.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace quelt::app::qt {

void SwitchBox::set_look(int rem, QColor on, QColor off, QColor knob, QColor text) {
  if (rem == rem_ && on == on_ && off == off_ && knob == knob_ && text == text_) return;
  rem_ = rem;
  on_ = on;
  off_ = off;
  knob_ = knob;
  text_ = text;
  QFont f = font();
  f.setPixelSize(static_cast<int>(std::lround(0.875 * rem)));
  setFont(f);
  updateGeometry();
  update();
}

// 36 × 20 px at a 14-px rem.
QSize SwitchBox::track() const {
  return {static_cast<int>(std::lround(36.0 / 14 * rem_)), static_cast<int>(std::lround(20.0 / 14 * rem_))};
}

QSize SwitchBox::sizeHint() const {
  QSize size = track();
  if (!text().isEmpty()) {
    const QFontMetricsF metrics(font());
    // Rounded up and a pixel over: the text's advance is fractional.
    size.rwidth() += gap() + static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 1;
    size.setHeight(std::max(size.height(), static_cast<int>(std::ceil(metrics.height()))));
  }
  return size;
}

void SwitchBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) painter.setOpacity(0.5);
  const QSize t = track();
  const QRectF pill(0.5, (height() - t.height()) / 2.0 + 0.5, t.width() - 1, t.height() - 1);
  painter.setPen(Qt::NoPen);
  painter.setBrush(isChecked() ? on_ : off_);
  painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
  const qreal inset = 2;
  const qreal side = pill.height() - 2 * inset;
  const qreal x = isChecked() ? pill.right() - inset - side : pill.left() + inset;
  painter.setBrush(knob_);
  painter.drawEllipse(QRectF(x, pill.top() + inset, side, side));
  if (hasFocus()) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(on_, 1));
    painter.drawRoundedRect(pill.adjusted(-1, -1, 1, 1), pill.height() / 2 + 1, pill.height() / 2 + 1);
  }
  if (text().isEmpty()) return;
  painter.setPen(text_);
  const QRect room(t.width() + gap(), 0, width() - t.width() - gap(), height());
  painter.drawText(room, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
}

}  // namespace quelt::app::qt
