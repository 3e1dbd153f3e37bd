// The remote view's terminal pane: "remote-term" draws the shell's screen
// in a 13 px monospace font on 17 px lines, fits the grid to its own size
// before every paint, and hands its keys to the terminal view. Ctrl belongs
// to the shell there, so Ctrl+Shift stands for the app's own modifier:
// Ctrl+Shift+V pastes and the other Ctrl+Shift keys reach the app's keys.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <memory>

class QVBoxLayout;

namespace quelt::app::remote {
class TermView;
}

namespace quelt::app::qt {

// Named "remote-term" as the toolbar's button is: found by its type.
class RemoteTerm final : public QWidget {
  Q_OBJECT

 public:
  RemoteTerm(std::weak_ptr<remote::TermView> view, QWidget* parent);
  // The font the grid is drawn in; its advance is the fit's cell width.
  static QFont font_for_grid();
  // The lines the last paint drew: one per row, then the status line when
  // the shell has ended.
  const QStringList& drawn_lines() const { return drawn_; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  // Text an input method commits goes to the shell as typed; nothing is
  // sent while it is still being composed.
  void inputMethodEvent(QInputMethodEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  bool focusNextPrevChild(bool) override { return false; }  // Tab goes to the shell

 private:
  std::weak_ptr<remote::TermView> view_;
  QFont font_, bold_;
  QStringList drawn_;
};

// Where the pane goes in the screen column: made when the view has a
// terminal view (and given the keyboard), dropped when it has none.
class TermSlot {
 public:
  explicit TermSlot(QVBoxLayout* column) : column_(column) {}
  void sync(const std::shared_ptr<remote::TermView>& view);
  RemoteTerm* term() const { return term_; }

 private:
  QVBoxLayout* column_;
  QPointer<QWidget> pane_;
  QPointer<RemoteTerm> term_;
  std::weak_ptr<remote::TermView> shown_;
};

}  // namespace quelt::app::qt
