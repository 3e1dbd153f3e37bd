// The app's real window with the computer QUELT_APP_CONNECT names opened
// in it, over a running test host: what the remote view's window tests share.
#pragma once

#include <QApplication>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>

#include "app/qt/remote_view.h"
#include "app/qt/root_window.h"
#include "app/qt/theme.h"
#include "app/qt/ui_executor.h"
#include "app/qt/window.h"
#include "app/qt/window_wiring.h"
#include "app/remote/remote_view.h"
#include "app/store_sources.h"
#include "base/runtime.h"
#include "tests/app/host_only_sources.h"
#include "tests/app/window_testing.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::app::qt {

// The app's window on `display` with the computer QUELT_APP_CONNECT names
// opened in it: the runtime, the Store over the host and the root view.
class AppOnHost {
 public:
  AppOnHost(QApplication& qt, viewer::Host& host) : host_(host) {
    io_thread_ = std::thread([this] { io_.run(); });
    context_ = std::make_shared<AppContext>(AppContext{make_qt_ui_executor(&qt), background_, &sink_});
    store_ = Store::create(context_->ui, background_, host_only_sources(io_));
    RootHooks hooks;
    hooks.setup_done = [] { return true; };
    hooks.make_screen = [this](const viewer::Target& target) -> std::unique_ptr<OpenScreen> {
      auto v = viewer::viewer_spawn(*rt_, target);
      engine_ = v.shared();
      return make_remote_view(std::move(v), context_->ui, background_, window_);
    };
    WindowParts parts{store_, context_, std::make_shared<JobOps>(), hooks, start_options_from_env()};
    // A computer opened at the start is the window's child: the window is known first.
    parts.bind_window = [this](MainWindow& made, RootHooks&) { window_ = &made; };
    WindowWiring& wiring = WindowWiring::open(
        1, [](Action) {}, std::move(parts));
    root_ = &wiring.root_window();
    apply_theme(qt, Mode::light, 14);
    window_->restyle(Mode::light, 14);
    root_->restyle(Mode::light, 14);
    window_->resize(980, 680);
    window_->show();
    window_->activateWindow();
  }
  ~AppOnHost() {
    delete window_;
    background_->stop_and_join();
    rt_.reset();
    guard_.reset();
    io_.stop();
    io_thread_.join();
  }
  MainWindow& window() { return *window_; }
  QueltApp& root() { return root_->root(); }
  Store& store() { return *store_; }
  QtOpenScreen& open(size_t i = 0) { return dynamic_cast<QtOpenScreen&>(const_cast<OpenScreen&>(root().screen(i))); }
  QWidget* screen() { return window_->findChild<QWidget*>(QStringLiteral("remote-screen")); }
  std::shared_ptr<viewer::ViewerShared> engine() { return engine_.lock(); }
  bool engine_gone() const { return engine_.expired(); }
  // Shown, active and Live with its displays laid out.
  ::testing::AssertionResult ready() {
    if (!pump_until([&] { return window_->isVisible() && window_->isActiveWindow(); }))
      return ::testing::AssertionFailure() << "the window never became active";
    if (root().screen_count() != 1) return ::testing::AssertionFailure() << "no computer open";
    if (!pump_until([&] { return open().view().live() && !open().view().layout().empty(); }))
      return ::testing::AssertionFailure() << viewer::link_text(engine()->link_state.get()) << host_.log();
    return ::testing::AssertionSuccess();
  }

 private:
  viewer::Host& host_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_ = boost::asio::make_work_guard(io_);
  std::thread io_thread_;
  std::unique_ptr<Runtime> rt_ = std::move(Runtime::build(2).value());
  std::shared_ptr<JoinedBackground> background_ = make_joined_background(4);
  RecordedNotices sink_;
  std::shared_ptr<AppContext> context_;
  std::shared_ptr<Store> store_;
  MainWindow* window_ = nullptr;
  RootWindow* root_ = nullptr;
  std::weak_ptr<viewer::ViewerShared> engine_;
};

}  // namespace quelt::app::qt
