// A main window offscreen over a Store of fakes, opened as the app opens
// one, for the window's Qt tests: its widgets found by objectName. Only the
// UI's tasks run as it settles; the background's when a test drains it.
// Test code only.
#pragma once

#include <QApplication>
#include <memory>

#include "app/qt/root_window.h"
#include "app/qt/test_app.h"
#include "app/qt/window.h"
#include "app/qt/window_wiring.h"
#include "app/store_fakes_test.h"
#include "testing/config_env.h"

namespace quelt::app::qt {

struct WindowRig {
  QApplication& qt = offscreen_app();
  testing::ConfigEnv env;
  store_fakes::FakeWorld world;
  store_fakes::RecordingHooks notices;
  std::shared_ptr<Store> store = world.make();
  std::shared_ptr<AppContext> context = std::make_shared<AppContext>(AppContext{world.ui, world.background, &notices});
  WindowWiring* wiring = nullptr;
  MainWindow* window = nullptr;
  RootWindow* root = nullptr;

  WindowRig() = default;
  WindowRig(const WindowRig&) = delete;
  WindowRig& operator=(const WindowRig&) = delete;
  ~WindowRig() { delete window; }

  // Shown in the light look at `rem`; not settled yet.
  void open(std::shared_ptr<JobOps> ops, RootHooks hooks, StartOptions start = {}, float rem = 14) {
    wiring =
        &WindowWiring::open(1, [](Action) {}, {store, context, std::move(ops), std::move(hooks), std::move(start)});
    window = &wiring->window();
    root = &wiring->root_window();
    window->restyle(Mode::light, rem);
    root->restyle(Mode::light, rem);
    window->show();
  }
  // The UI's ready tasks, Qt's events and the deletions they leave, a few turns.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      world.ui->run_ready();
      pump();
    }
  }
  static void pump() {
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void snapshot(HostSnapshot s) {
    store->apply_host_state(std::move(s));
    settle();
  }
  template <class T = QWidget>
  T* find(const char* name) const {
    return window->findChild<T*>(QString::fromLatin1(name));
  }
};

}  // namespace quelt::app::qt
