// The main window: 980×680 centred (at least 780×540), its menus and keys,
// the page area and the notices of the jobs started in it.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>

#include "app/actions.h"
#include "app/jobs.h"
#include "app/page.h"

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

 private:
  WindowId id_;
  PageView* page_;
  QLabel* notice_;
  QHBoxLayout* row_ = nullptr;
  QPointer<QWidget> instead_;  // a closed computer deletes its widget
  Mode mode_ = Mode::light;
};

}  // namespace quelt::app::qt
