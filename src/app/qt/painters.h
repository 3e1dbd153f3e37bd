// What the app draws itself: QR codes, ink strokes over a remote screen,
// and the canvas that tells its view its bounds before each paint and hands
// typed and composed text to it.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/qr.h"

class QPainter;

namespace quelt::app::qt {

// Dark modules only, f = max(⌊width / n⌋, 1) px, centred by the width on
// both axes; nothing for no matrix.
void qr_code_paint(QPainter& painter, const std::optional<QrMatrix>& matrix, const QRectF& bounds);

struct InkStroke {
  float h = 0, s = 0, l = 0, a = 1;  // each 0 to 1
  std::vector<QPointF> points;
};
// 4 px round strokes; one point shows as a dot; `opacity` scales each.
void ink_strokes_paint(QPainter& painter, const std::vector<InkStroke>& strokes, float opacity);

// The QR code element: a white box of `side` px with 12 px of padding and
// rounded corners, the code painted inside.
class QrCodeWidget final : public QWidget {
 public:
  QrCodeWidget(QWidget* parent = nullptr);
  void set_code(const std::string& text, int side);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string text_;
  std::optional<QrMatrix> matrix_;
};

// A canvas for a view that may close before it does: each hook first finds
// its view through a weak handle and does nothing once it is gone.
class CanvasWidget final : public QWidget {
 public:
  using BeforePaint = std::function<void(const QRectF& bounds, qreal device_pixel_ratio)>;
  using Paint = std::function<void(QPainter& painter, const QRectF& bounds)>;
  using TextInput = std::function<void(const QString& text)>;

  CanvasWidget(std::weak_ptr<void> view, QWidget* parent = nullptr);
  void on_before_paint(BeforePaint hook) { before_paint_ = std::move(hook); }
  void on_paint(Paint hook) { paint_ = std::move(hook); }
  void on_text(TextInput hook) { text_ = std::move(hook); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 private:
  std::weak_ptr<void> view_;
  BeforePaint before_paint_;
  Paint paint_;
  TextInput text_;
};

}  // namespace quelt::app::qt
