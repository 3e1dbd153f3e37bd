// What a page window's test makes as the app makes it, over the one `--test`
// host host_only_sources reaches: the runtime's thread, the blocking work,
// the app's hooks keeping the notices (a refresh asks the host again, as the
// app's does), the Store, the jobs' operations and the window in the light
// look at 14 px. Torn down in the app's order, the window first, also when a
// failed assertion leaves the test early.
#pragma once

#include <QApplication>
#include <QSize>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "app/loops.h"
#include "app/qt/root_window.h"
#include "app/qt/theme.h"
#include "app/qt/ui_executor.h"
#include "app/qt/window.h"
#include "app/qt/window_wiring.h"
#include "app/store_sources.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "tests/app/host_only_sources.h"
#include "tests/app/window_testing.h"

namespace quelt::app::qt {

// An X server of the test's own for the toolkit to draw on, with
// XDG_RUNTIME_DIR unset as every test of the app against a host has it.
// The test skips when it has none: QUELT_NEED_XVFB(display.x).
struct TestDisplay {
  testing::Xvfb x;
  testing::ScopedEnv display{"DISPLAY", x.display()};
  testing::ScopedEnv platform{"QT_QPA_PLATFORM", "xcb"};
  testing::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", std::nullopt};
};

class PageWindowParts {
 public:
  // `adjust` changes the host-only sources before the Store takes them.
  explicit PageWindowParts(QApplication& qt, const std::function<void(StoreSources&)>& adjust = {}) : qt_(qt) {
    StoreSources sources = host_only_sources(io);
    if (adjust) adjust(sources);
    context = std::make_shared<AppContext>(AppContext{make_qt_ui_executor(&qt), background, &notices});
    store = Store::create(context->ui, background, std::move(sources));
    ops = std::make_shared<const JobOps>(job_ops_default(io));
  }
  ~PageWindowParts() {
    delete window;
    store.reset();
    background->stop_and_join();
    guard_.reset();
    io.stop();
    if (io_thread_.joinable()) io_thread_.join();
  }
  PageWindowParts(const PageWindowParts&) = delete;
  PageWindowParts& operator=(const PageWindowParts&) = delete;

  // The window over these parts at `size`, on the sidebar's page `page`
  // when given, shown.
  WindowWiring& open(RootHooks hooks, QSize size, std::optional<uint8_t> page = std::nullopt, StartOptions start = {}) {
    WindowWiring& wiring =
        WindowWiring::open(1, [](Action) {}, {store, context, ops, std::move(hooks), std::move(start)});
    window = &wiring.window();
    root = &wiring.root_window();
    apply_theme(qt_, Mode::light, 14);
    window->restyle(Mode::light, 14);
    root->restyle(Mode::light, 14);
    window->resize(size);
    if (page) root->root().select_page(*page);
    window->show();
    return wiring;
  }

 private:
  QApplication& qt_;

 public:
  boost::asio::io_context io;

 private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_ = boost::asio::make_work_guard(io);
  std::thread io_thread_{[this] { io.run(); }};

 public:
  std::shared_ptr<JoinedBackground> background = make_joined_background(4);
  RecordedNotices notices{[this] { store_host_state_refresh(*store); }};
  std::shared_ptr<AppContext> context;
  std::shared_ptr<Store> store;
  std::shared_ptr<const JobOps> ops;
  MainWindow* window = nullptr;
  RootWindow* root = nullptr;
};

}  // namespace quelt::app::qt
