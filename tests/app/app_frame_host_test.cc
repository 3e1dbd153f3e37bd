// The app's frame on a real X server (Xvfb) mirroring a real
// `quelt-host --test`: opened on the settings page by QUELT_APP_PAGE, its
// state word goes from "Checking…" to "Ready", then to "In use" with the
// Connected badge counting the viewer that joined; the window is grabbed
// in light and in dark.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <fstream>

#include "app/qt/root_window.h"
#include "app/qt/theme.h"
#include "app/qt/window.h"
#include "app/qt/window_wiring.h"
#include "base/runtime.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "tests/app/page_window.h"
#include "tests/app/window_testing.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::app::qt {
namespace {

TEST(AppFrameHost, OpensOnSettingsAndFollowsTheHost) {
  TestDisplay display;
  QUELT_NEED_XVFB(display.x);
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
    PageWindowParts parts(qt);
    RootHooks hooks;
    hooks.setup_done = [&] { return std::filesystem::exists(host.config() / "app-setup-done"); };
    parts.ops = std::make_shared<JobOps>();
    parts.open(hooks, {980, 680}, std::nullopt, start_options_from_env());
    MainWindow* window = parts.window;
    RootWindow* root = parts.root;
    auto word = [&] {
      auto* label = window->findChild<QLabel*>(QStringLiteral("state-word"));
      return label ? label->text().toStdString() : std::string();
    };
    // Drawn before the first snapshot can be back: the loop hasn't turned.
    EXPECT_EQ(word(), "Checking\u2026");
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
  }
  host.stop();
}

}  // namespace
}  // namespace quelt::app::qt
