// A choice card: an icon tile, a title over a description and a chevron, in
// a rounded card whose border and fill turn to the primary and hover colours
// while the pointer is over it. A left click released on it calls `clicked`.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "app/theme.h"

namespace quelt::app::qt {

class CardFrame;

class ChoiceCard final : public QWidget {
 public:
  // `rem`: the app's text size in px.
  ChoiceCard(const std::string& id, const std::string& icon, const std::string& title, const std::string& description,
             Mode mode, float rem, QWidget* parent = nullptr);
  bool hovered() const { return hovered_; }
  void on_click(std::function<void()> clicked) { clicked_ = std::move(clicked); }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void paint_state();

  Mode mode_;
  bool hovered_ = false;
  CardFrame* frame_ = nullptr;
  std::function<void()> clicked_;
};

}  // namespace quelt::app::qt
