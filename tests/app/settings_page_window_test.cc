// The settings page in a window on a real X server (Xvfb), mirroring a real
// `quelt-host --test`: the privacy switch clicked and a name typed with
// Enter land in settings.json and show on the page a moment later; the
// page is grabbed in light and in dark.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QTest>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <thread>

#include "app/loops.h"
#include "app/prefs_rows.h"
#include "app/qt/root_window.h"
#include "app/qt/theme.h"
#include "app/qt/ui_executor.h"
#include "app/qt/window.h"
#include "app/qt/window_wiring.h"
#include "app/store_sources.h"
#include "base/runtime.h"
#include "settings/store.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "tests/app/host_only_sources.h"
#include "tests/app/window_testing.h"
#include "tests/viewer/test_host.h"

namespace quelt::app::qt {
namespace {

long saved(const RecordedNotices& sink) {
  return std::count_if(sink.notices.begin(), sink.notices.end(), [](const Notice& n) { return n.text == "Saved."; });
}

TEST(SettingsPageWindow, ASwitchAndANameLandInSettingsJson) {
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  testing::ScopedEnv display("DISPLAY", x.display());
  testing::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  testing::TempDir shots;
  viewer::Host host;
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  std::ofstream(host.config() / "app-setup-done") << "";
  host.start();

  static int argc = 1;
  static char name[] = "quelt-settings-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  {
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    std::thread io_thread([&] { io.run(); });
    auto background = make_joined_background(4);
    std::shared_ptr<Store> store;
    RecordedNotices sink{[&store] { store_host_state_refresh(*store); }};
    auto context = std::make_shared<AppContext>(AppContext{make_qt_ui_executor(&qt), background, &sink});
    store = Store::create(context->ui, background, host_only_sources(io));
    auto ops = std::make_shared<const JobOps>(job_ops_default(io));
    RootWindow* root = nullptr;
    RootHooks hooks;
    hooks.setup_done = [&] { return std::filesystem::exists(host.config() / "app-setup-done"); };
    hooks.commit_setting = [&](std::string_view key, std::string_view text) {
      prefs_commit_input(key, text, PrefsCommit{context, 1, ops, [&](std::string_view k, const std::string& t) {
                                                  root->set_input_text(settings_input_id(k), t);
                                                }});
    };
    WindowWiring& wiring = WindowWiring::open(1, [](Action) {}, {store, context, ops, hooks, StartOptions{}});
    MainWindow* window = &wiring.window();
    root = &wiring.root_window();
    apply_theme(qt, Mode::light, 14);
    window->restyle(Mode::light, 14);
    root->restyle(Mode::light, 14);
    window->resize(980, 900);
    root->root().select_page(6);
    window->show();

    auto find = [&]<class W>(W*, const char* id) { return window->findChild<W*>(QString::fromUtf8(id)); };
    ASSERT_TRUE(pump_until([&] { return store->has_snapshot() && store->snapshot().status.has_value(); }))
        << host.log();
    ASSERT_TRUE(pump_until([&] {
      auto* on = find(static_cast<QAbstractButton*>(nullptr), "quelt-on");
      return on != nullptr && on->isEnabled() && on->isChecked();
    })) << "the host switch on once the running host's snapshot is in";

    auto* privacy = find(static_cast<QAbstractButton*>(nullptr), "privacy");
    ASSERT_NE(privacy, nullptr);
    ASSERT_FALSE(privacy->isChecked());
    ASSERT_FALSE(settings_load().privacy);
    privacy->click();
    EXPECT_TRUE(pump_until([&] { return settings_load().privacy; })) << host.log();
    EXPECT_TRUE(pump_until([&] {
      auto* shown = find(static_cast<QAbstractButton*>(nullptr), "privacy");
      return shown != nullptr && shown->isChecked() && store->snapshot().settings.privacy;
    }));

    auto* input = find(static_cast<QLineEdit*>(nullptr), "setting-name");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->width(), 250) << "250/14 rem at 14 px";
    // No window manager here: the window is made active by hand, or the
    // input never holds the focus and Enter's end of editing reads as leaving.
    QApplication::setActiveWindow(window);
    input->setFocus();
    ASSERT_TRUE(pump_until([&] { return input->hasFocus(); }, std::chrono::seconds(10)));
    QTest::keyClicks(input, QStringLiteral("  Den  "));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(pump_until([&] { return settings_load().name == std::optional<std::string>("Den"); })) << host.log();
    EXPECT_TRUE(pump_until([&] {
      auto* shown = find(static_cast<QLineEdit*>(nullptr), "setting-name");
      return shown != nullptr && shown->text() == QStringLiteral("Den") &&
             store->snapshot().settings.name == std::optional<std::string>("Den");
    })) << "the input shows the value as stored";
    EXPECT_TRUE(pump_until([&] { return saved(sink) == 1; }));
    // Leaving the field right after the save saves nothing more.
    window->setFocus();
    pump_until([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(saved(sink), 1);

    QColor backgrounds[2];
    const Mode modes[] = {Mode::light, Mode::dark};
    for (int i = 0; i < 2; ++i) {
      apply_theme(qt, modes[i], 14);
      window->restyle(modes[i], 14);
      root->restyle(modes[i], 14);
      pump_until([] { return false; }, std::chrono::seconds(1));
      const QPixmap shot = window->grab();
      ASSERT_FALSE(shot.isNull());
      const QString file = QString::fromStdString((shots.path() / (i == 0 ? "light.png" : "dark.png")).string());
      EXPECT_TRUE(shot.save(file));
      backgrounds[i] = shot.toImage().pixelColor(shot.width() - 4, shot.height() - 4);
    }
    EXPECT_GT(backgrounds[0].lightness(), backgrounds[1].lightness()) << "light then dark";

    delete window;
    store.reset();
    background->stop_and_join();
    guard.reset();
    io.stop();
    io_thread.join();
  }
  host.stop();
}

}  // namespace
}  // namespace quelt::app::qt
