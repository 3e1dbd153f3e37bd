#include "app/qt/painters.h"

#include <QInputMethodEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace quelt::app::qt {

namespace {

// hsla(240°, 8.3%, 4.7%): the modules' near black.
const QColor kModule = QColor::fromHslF(240.f / 360.f, 0.083f, 0.047f, 1.f);

}  // namespace

void qr_code_paint(QPainter& painter, const std::optional<QrMatrix>& matrix, const QRectF& bounds) {
  if (!matrix || matrix->width <= 0) return;
  const int n = matrix->width;
  const int side = static_cast<int>(bounds.width());
  const int f = std::max(side / n, 1);
  const double margin = (side - n * f) / 2.0;
  for (size_t i = 0; i < matrix->dark.size(); ++i) {
    if (!matrix->dark[i]) continue;
    const int col = static_cast<int>(i % static_cast<size_t>(n)), row = static_cast<int>(i / static_cast<size_t>(n));
    painter.fillRect(QRectF(bounds.x() + col * f + margin, bounds.y() + row * f + margin, f, f), kModule);
  }
}

void ink_strokes_paint(QPainter& painter, const std::vector<InkStroke>& strokes, float opacity) {
  opacity = std::clamp(opacity, 0.f, 1.f);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  for (const InkStroke& stroke : strokes) {
    if (stroke.points.empty()) continue;
    QPainterPath path(stroke.points.front());
    if (stroke.points.size() == 1) {
      path.lineTo(stroke.points.front() + QPointF(0.5, 0));
    } else {
      for (size_t i = 1; i < stroke.points.size(); ++i) path.lineTo(stroke.points[i]);
    }
    const QColor colour = QColor::fromHslF(std::clamp(stroke.h, 0.f, 1.f), std::clamp(stroke.s, 0.f, 1.f),
                                           std::clamp(stroke.l, 0.f, 1.f), std::clamp(stroke.a, 0.f, 1.f) * opacity);
    painter.strokePath(path, QPen(colour, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  }
  painter.restore();
}

QrCodeWidget::QrCodeWidget(QWidget* parent) : QWidget(parent) {}

void QrCodeWidget::set_code(const std::string& text, int side) {
  setFixedSize(side, side);
  if (text == text_ && matrix_) return;
  text_ = text;
  matrix_ = qr_matrix(text);
  update();
}

void QrCodeWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawRoundedRect(QRectF(rect()), 14, 14);
  painter.setRenderHint(QPainter::Antialiasing, false);
  qr_code_paint(painter, matrix_, QRectF(rect()).adjusted(12, 12, -12, -12));
}

CanvasWidget::CanvasWidget(std::weak_ptr<void> view, QWidget* parent) : QWidget(parent), view_(std::move(view)) {
  setAttribute(Qt::WA_InputMethodEnabled);
  setFocusPolicy(Qt::StrongFocus);
}

void CanvasWidget::paintEvent(QPaintEvent*) {
  if (view_.expired()) return;
  const QRectF bounds(rect());
  if (before_paint_) before_paint_(bounds, devicePixelRatioF());
  if (view_.expired() || !paint_) return;
  QPainter painter(this);
  paint_(painter, bounds);
}

void CanvasWidget::inputMethodEvent(QInputMethodEvent* event) {
  if (!view_.expired() && text_ && !event->commitString().isEmpty()) text_(event->commitString());
  event->accept();
}

QVariant CanvasWidget::inputMethodQuery(Qt::InputMethodQuery query) const {
  if (query == Qt::ImEnabled) return !view_.expired();
  if (query == Qt::ImCursorRectangle) return QRect(0, 0, 1, height());
  return QWidget::inputMethodQuery(query);
}

}  // namespace quelt::app::qt
