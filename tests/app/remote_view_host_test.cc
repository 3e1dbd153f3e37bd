// A computer opened in the app's real window on an X server (Xvfb, xcb)
// against a real `quelt-host --test`: the view goes Live, a click on
// "remote-screen" lands in the host's recorded input with the fractions of
// its point, keys and typed text go out, a local copy reaches the host's
// clipboard, switching to a page stops the host's frames, and closing the
// screen leaves no viewer on the host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <thread>

#include "app/qt/remote_view.h"
#include "app/qt/root_window.h"
#include "app/qt/theme.h"
#include "app/qt/ui_executor.h"
#include "app/qt/window.h"
#include "app/remote/remote_view.h"
#include "app/store_sources.h"
#include "base/runtime.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "tests/app/host_only_sources.h"
#include "tests/viewer/probe_run.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::app::qt {
namespace {

using json = nlohmann::ordered_json;

class NoticeSink final : public AppHooks {
 public:
  bool quitting() const override { return false; }
  bool window_open(WindowId) const override { return true; }
  void show_notice(WindowId, Notice) override {}
  void refresh_host_state() override {}
};

bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool recorded_has(viewer::Host& host, const std::function<bool(const json&)>& match) {
  for (const std::string& e : viewer::recorded(host))
    if (match(json::parse(e, nullptr, false))) return true;
  return false;
}

TEST(RemoteViewHost, LiveInputClipboardVideoAndClose) {
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  testing::ScopedEnv display("DISPLAY", x.display());
  testing::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  testing::ScopedEnv mute("QUELT_VIEWER_MUTE", "1");
  viewer::Host host;
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  std::ofstream(host.config() / "app-setup-done") << "";
  host.start();
  testing::ScopedEnv connect("QUELT_APP_CONNECT", host.address());
  testing::ScopedEnv token("QUELT_APP_TOKEN", viewer::kToken);

  static int argc = 1;
  static char name[] = "quelt-remote-view-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  {
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    std::thread io_thread([&] { io.run(); });
    auto rt = std::move(Runtime::build(2).value());
    auto background = make_joined_background(4);
    NoticeSink sink;
    auto context = std::make_shared<AppContext>(AppContext{make_qt_ui_executor(&qt), background, &sink});
    auto store = Store::create(context->ui, background, host_only_sources(io));
    auto* window = new MainWindow(
        1, [](Action) {}, [](std::string_view, std::string_view) {});
    std::weak_ptr<viewer::ViewerShared> engine;
    RootHooks hooks;
    hooks.setup_done = [] { return true; };
    hooks.make_screen = [&](const viewer::Target& target) -> std::unique_ptr<OpenScreen> {
      auto v = viewer::viewer_spawn(*rt, target);
      engine = v.shared();
      return make_remote_view(std::move(v), context->ui, background, window);
    };
    auto* root = new RootWindow(*window, store, context, std::make_shared<JobOps>(), hooks, start_options_from_env());
    apply_theme(qt, Mode::light, 14);
    window->restyle(Mode::light, 14);
    root->restyle(Mode::light, 14);
    window->resize(980, 680);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(pump_until([&] { return window->isVisible() && window->isActiveWindow(); }));
    ASSERT_EQ(root->root().screen_count(), 1u);
    auto& open = dynamic_cast<QtOpenScreen&>(const_cast<OpenScreen&>(root->root().screen(0)));
    remote::RemoteView& view = open.view();
    auto* screen = window->findChild<QWidget*>(QStringLiteral("remote-screen"));
    ASSERT_TRUE(screen);
    ASSERT_TRUE(pump_until([&] { return view.live() && !view.layout().empty(); }))
        << viewer::link_text(engine.lock()->link_state.get()) << host.log();
    EXPECT_EQ(window->windowTitle().toStdString(), "127.0.0.1 \u00b7 Quelt");
    // The host counts the viewer the Store reads over the control socket.
    ASSERT_TRUE(pump_until([&] { return store->snapshot().viewers.size() == 1; }));

    // A click at a quarter across and three quarters down the first display.
    const auto r = view.layout()[0];
    const QPoint at(static_cast<int>(r.x + r.w / 4), static_cast<int>(r.y + r.h * 3 / 4));
    const float u = (at.x() - r.x) / r.w, v = (at.y() - r.y) / r.h;
    QTest::mouseClick(screen, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_TRUE(pump_until(
        [&] {
          return recorded_has(host, [&](const json& e) {
            return e.value("t", "") == "move" && e.value("stream", -1) == 0 &&
                   std::abs(e.value("x", -1.0) - u) < 0.01 && std::abs(e.value("y", -1.0) - v) < 0.01;
          }) && recorded_has(host, [](const json& e) { return e == json::parse(R"({"t":"up","button":0})"); });
        },
        std::chrono::seconds(30)))
        << viewer::curl_get(host.address() + "/test/input") << " at " << u << "," << v;
    EXPECT_TRUE(recorded_has(host, [](const json& e) { return e == json::parse(R"({"t":"down","button":0})"); }));

    // Keys through the window's own events (the capture, off here, sends them itself).
    view.set_keys_wanted(false);
    screen->setFocus();
    QTest::keyClick(screen, Qt::Key_A);
    QTest::keyClick(screen, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(pump_until(
        [&] {
          return recorded_has(host, [](const json& e) { return e == json::parse(R"({"t":"text","text":"a"})"); }) &&
                 recorded_has(host, [](const json& e) { return e.value("t", "") == "keyup" && e.value("keycode", -1) == 8; });
        },
        std::chrono::seconds(30)))
        << viewer::curl_get(host.address() + "/test/input");

    // A local copy reaches the host's clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("copied in the app"));
    EXPECT_TRUE(pump_until(
        [&] { return viewer::curl_get(host.address() + "/test/clipboard").find("copied in the app") != std::string::npos; },
        std::chrono::seconds(30)))
        << viewer::curl_get(host.address() + "/test/clipboard");

    // Switching to a page: the host stops sending frames.
    auto frames = [&] { return engine.lock()->stats.get().frames_total; };
    ASSERT_TRUE(pump_until([&] { return frames() > 0; }));
    root->root().select_page(0);
    pump_until([] { return false; }, std::chrono::seconds(2));
    const uint64_t after_switch = frames();
    pump_until([] { return false; }, std::chrono::seconds(2));
    EXPECT_LE(frames(), after_switch + 1) << "frames kept coming after the view was hidden";
    EXPECT_FALSE(view.video_on());

    // Closing the screen: the host keeps no viewer.
    root->root().select_open_screen(0);
    ASSERT_TRUE(pump_until([&] { return view.video_on(); }));
    open.closed();
    ASSERT_TRUE(pump_until([&] { return root->root().screen_count() == 0; }));
    EXPECT_TRUE(pump_until([&] { return store->snapshot().viewers.empty(); }));
    EXPECT_TRUE(pump_until([&] { return engine.expired(); }, std::chrono::seconds(10)));

    delete window;
    background->stop_and_join();
    rt.reset();
    guard.reset();
    io.stop();
    io_thread.join();
  }
  host.stop();
}

}  // namespace
}  // namespace quelt::app::qt
