// The main window: 980×680 centred (at least 780×540) or as the person left
// it, its menus and keys, the page area and the notices of the jobs started
// in it.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <optional>

#include "app/actions.h"
#include "app/jobs.h"
#include "app/page.h"
#include "app/window_place.h"

class QLabel;
class QHBoxLayout;

namespace quelt::app::qt {

class PageView;

class MainWindow final : public QMainWindow {
 public:
  MainWindow(WindowId id, std::function<void(Action)> act, ClickHandler on_click);
  WindowId id() const { return id_; }
  PageView& page() { return *page_; }

  // Colours and text size changed: draw the page again.
  void restyle(Mode mode, float rem);
  void show_notice(const Notice& notice);
  // Shows the window, in front and with the keyboard, for a show request.
  void bring_to_front();
  // The sidebar at the left of the page.
  void set_sidebar(QWidget* sidebar);
  // Another widget in the page's place (the wizard, a computer); none: the page.
  void show_instead(QWidget* other);
  // Its size as the person left it (the size when not maximised), and the
  // opposite: the size kept, clamped to the screen, and shown maximised.
  WindowPlace place() const;
  void show_at(const std::optional<WindowPlace>& place);
  // Called as the window closes, before it is deleted.
  std::function<void()> on_close;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  WindowId id_;
  PageView* page_;
  QLabel* notice_;
  QHBoxLayout* row_ = nullptr;
  QPointer<QWidget> instead_;  // a closed computer deletes its widget
  Mode mode_ = Mode::light;
};

}  // namespace quelt::app::qt
