// Tests' ground for the remote view on Qt: an offscreen application, a
// folder of its own, no desktop bus, X server or panel setting from outside,
// fake executors, and a viewer of the test's own (its shared state and
// command queue) for the view a fixture opens in `window`.
#pragma once

#include <QApplication>
#include <QMainWindow>
#include <memory>
#include <optional>

#include "app/fake_executor.h"
#include "app/qt/remote_view.h"
#include "app/qt/test_app.h"
#include "testing/temp_dir.h"
#include "viewer/shared.h"

namespace quelt::app::qt {

struct RemoteRig {
  QApplication& qt = offscreen_app();
  testing::TempDir dir;
  testing::ScopedEnv config{"QUELT_CONFIG_DIR", (dir.path() / "cfg").string()};
  testing::ScopedEnv no_session{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  testing::ScopedEnv no_display{"DISPLAY", std::nullopt};  // the capture never reaches a real server here
  testing::ScopedEnv no_panels{"QUELT_APP_PANELS", std::nullopt};
  std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
  std::shared_ptr<FakeBackground> background = std::make_shared<FakeBackground>();
  std::shared_ptr<viewer::ViewerShared> shared = std::make_shared<viewer::ViewerShared>();
  std::shared_ptr<viewer::CommandQueue> queue = std::make_shared<viewer::CommandQueue>();
  QMainWindow window;
  std::unique_ptr<QtOpenScreen> open;

  // The view of "desk" (desk.lan:8443) opened in `window`, shown at `width` x `height`.
  void open_desk(int width, int height) {
    viewer::Target t;
    t.name = "desk";
    t.address = "desk.lan:8443";
    open = make_remote_view(viewer::Viewer(t, shared, queue), ui, background, &window);
    window.setCentralWidget(open->widget());
    window.resize(width, height);
    window.show();
  }
};

}  // namespace quelt::app::qt
