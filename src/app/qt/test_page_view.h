// A page view on the offscreen platform for tests: what it hands back, and
// its widgets found by objectName once drawn. Test code only.
#pragma once

#include <QApplication>
#include <QScrollArea>
#include <string>
#include <string_view>
#include <vector>

#include "app/qt/page_view.h"
#include "app/qt/test_app.h"

namespace quelt::app::qt {

struct Click {
  std::string id, value;
  bool operator==(const Click&) const = default;
};

struct View {
  QApplication& app = offscreen_app();
  std::vector<Click> clicks;
  PageView view{[this](std::string_view id, std::string_view value) {
    clicks.push_back(Click{std::string(id), std::string(value)});
  }};
  explicit View(float rem = 14) {
    view.set_look(Mode::light, rem);
    view.resize(900, 700);
  }
  void show(const Page& page) {
    view.render(page);
    view.show();
    QApplication::processEvents();
    view.widget()->adjustSize();
    QApplication::processEvents();
  }
  template <class T = QWidget>
  T* find(const char* name) const {
    return view.findChild<T*>(QString::fromLatin1(name));
  }
};

}  // namespace quelt::app::qt
