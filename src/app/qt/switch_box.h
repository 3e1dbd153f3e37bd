// The renderer's toggle: a check box drawn as a switch, a pill with its knob
// at the right while on, and its label beside it when it has one (a toggle
// whose row's title names it has none).
#pragma once

#include <QCheckBox>
#include <QColor>

namespace quelt::app::qt {

class SwitchBox final : public QCheckBox {
 public:
  explicit SwitchBox(QWidget* parent = nullptr) : QCheckBox(parent) {}
  // `rem`: the app's text size in px; the colours of the track while on and
  // off, of the knob and of the label.
  void set_look(int rem, QColor on, QColor off, QColor knob, QColor text);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The whole control takes the click, the label too.
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

 private:
  QSize track() const;
  int gap() const { return rem_ / 2; }

  int rem_ = 14;
  QColor on_, off_, knob_, text_;
};

}  // namespace quelt::app::qt
