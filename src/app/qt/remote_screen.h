// The remote screen element: black and focusable; it hands its bounds to
// the view before every paint and its pointer, wheel, keys, committed text
// and dropped files to the view's listeners.
#pragma once

#include <QWidget>

#include "app/qt/remote_paint.h"

namespace quelt::app::remote {
class RemoteView;
}

namespace quelt::app::qt {

class RemoteScreen final : public QWidget {
 public:
  explicit RemoteScreen(QWidget* parent);
  // Set once the view exists; the element does nothing before.
  void set_view(remote::RemoteView* view) { view_ = view; }
  const FrameCache& frames() const { return frames_; }
  const PatchCache& patches() const { return patches_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool focusNextPrevChild(bool) override { return false; }  // Tab goes to the other computer

 private:
  void paint_strokes(QPainter& painter, const std::vector<remote::DisplayRect>& rects);
  void paint_drop(QPainter& painter);

  remote::RemoteView* view_ = nullptr;
  FrameCache frames_;   // the last picture drawn of each slot
  PatchCache patches_;  // the patch images drawn last time
};

}  // namespace quelt::app::qt
