// The one QApplication of a test program, on the offscreen platform.
#pragma once

#include <QApplication>
#include <cstdlib>

namespace quelt::app::qt {

inline QApplication& offscreen_app() {
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "quelt-app-test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace quelt::app::qt
