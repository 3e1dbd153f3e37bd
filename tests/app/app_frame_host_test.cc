// The app's frame on a real X server (Xvfb) mirroring a real
// `quelt-host --test`: opened on the settings page by QUELT_APP_PAGE, its
// state word goes from "Checking…" to "Ready", then to "In use" with the
// Connected badge counting the viewer that joined; the window is grabbed
// in light and in dark.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <thread>

#include "app/qt/root_window.h"
#include "app/qt/theme.h"
#include "app/qt/ui_executor.h"
#include "app/qt/window.h"
#include "app/qt/window_wiring.h"
#include "app/store_sources.h"
#include "base/runtime.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "tests/app/host_only_sources.h"
#include "tests/app/window_testing.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::app::qt {
namespace {

TEST(AppFrameHost, OpensOnSettingsAndFollowsTheHost) {
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  testing::ScopedEnv display("DISPLAY", x.display());
  testing::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  testing::TempDir shots;
  viewer::Host host;
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  std::ofstream(host.config() / "app-setup-done") << "";
  testing::ScopedEnv page("QUELT_APP_PAGE", "settings");
  host.start();

  static int argc = 1;
  static char name[] = "quelt-app-frame-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  {
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    std::thread io_thread([&] { io.run(); });
    auto background = make_joined_background(4);
    StoreSources sources = host_only_sources(io);
    RecordedNotices sink;
    auto context = std::make_shared<AppContext>(AppContext{make_qt_ui_executor(&qt), background, &sink});
    auto store = Store::create(context->ui, background, std::move(sources));
    RootHooks hooks;
    hooks.setup_done = [&] { return std::filesystem::exists(host.config() / "app-setup-done"); };
    MainWindow* window = nullptr;
    WindowWiring& wiring = WindowWiring::open(
        1, [](Action) {}, {store, context, std::make_shared<JobOps>(), hooks, start_options_from_env()});
    window = &wiring.window();
    RootWindow* root = &wiring.root_window();
    apply_theme(qt, Mode::light, 14);
    window->restyle(Mode::light, 14);
    root->restyle(Mode::light, 14);
    auto word = [&] {
      auto* label = window->findChild<QLabel*>(QStringLiteral("state-word"));
      return label ? label->text().toStdString() : std::string();
    };
    // Drawn before the first snapshot can be back.
    EXPECT_EQ(word(), "Checking\u2026");
    window->show();
    auto badge = [&]() -> std::string {
      auto* entry = window->findChild<QWidget*>(QStringLiteral("nav-Connected"));
      auto* pill = entry ? entry->findChild<QLabel*>(QStringLiteral("badge")) : nullptr;
      return pill ? pill->text().toStdString() : std::string();
    };
    ASSERT_TRUE(pump_until([&] { return window->isVisible(); }));
    EXPECT_EQ(root->root().page(), 6);
    EXPECT_TRUE(window->findChild<QWidget*>(QStringLiteral("nav-Settings"))->property("quelt-highlighted").toBool());

    EXPECT_TRUE(pump_until([&] { return word() == "Ready"; })) << word() << host.log();
    EXPECT_EQ(badge(), "");
    EXPECT_FALSE(root->root().setup()) << "the marker keeps the wizard shut";
    const QString light = QString::fromStdString((shots.path() / "sidebar-light.png").string());
    ASSERT_TRUE(window->grab().save(light));

    auto rt = std::move(Runtime::build(2).value());
    auto target = viewer::parse_target(host.address() + "#t=" + viewer::kToken);
    ASSERT_TRUE(target);
    std::optional<viewer::Viewer> v(viewer::viewer_spawn(*rt, *target));
    EXPECT_TRUE(pump_until([&] { return word() == "In use" && badge() == "1"; })) << word() << " " << badge();

    apply_theme(qt, Mode::dark, 14);
    window->restyle(Mode::dark, 14);
    root->restyle(Mode::dark, 14);
    pump_until([] { return false; }, std::chrono::seconds(1));
    const QString dark = QString::fromStdString((shots.path() / "sidebar-dark.png").string());
    ASSERT_TRUE(window->grab().save(dark));
    // The sidebar's own background follows the look.
    const QImage a(light), b(dark);
    const QPoint inside(8, a.height() - 8);
    EXPECT_NE(a.pixel(inside), b.pixel(inside));
    EXPECT_EQ(QColor(a.pixel(inside)).lightness() > QColor(b.pixel(inside)).lightness(), true);

    v.reset();
    delete window;
    background->stop_and_join();
    guard.reset();
    io.stop();
    io_thread.join();
  }
  host.stop();
}

}  // namespace
}  // namespace quelt::app::qt
