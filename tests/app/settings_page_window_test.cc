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
#include <fstream>

#include "app/prefs_rows.h"
#include "app/qt/root_window.h"
#include "app/qt/theme.h"
#include "app/qt/window.h"
#include "base/runtime.h"
#include "settings/store.h"
#include "testing/temp_dir.h"
#include "tests/app/page_window.h"
#include "tests/app/window_testing.h"
#include "tests/viewer/test_host.h"

namespace quelt::app::qt {
namespace {

long saved(const RecordedNotices& sink) {
  return std::count_if(sink.notices.begin(), sink.notices.end(), [](const Notice& n) { return n.text == "Saved."; });
}

TEST(SettingsPageWindow, ASwitchAndANameLandInSettingsJson) {
  TestDisplay display;
  QUELT_NEED_XVFB(display.x);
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
    PageWindowParts parts(qt);
    auto& store = parts.store;
    auto& context = parts.context;
    auto& ops = parts.ops;
    auto& sink = parts.notices;
    RootHooks hooks;
    hooks.setup_done = [&] { return std::filesystem::exists(host.config() / "app-setup-done"); };
    hooks.commit_setting = [&](std::string_view key, std::string_view text) {
      prefs_commit_input(key, text, PrefsCommit{context, 1, ops, [&](std::string_view k, const std::string& t) {
                                                  parts.root->set_input_text(settings_input_id(k), t);
                                                }});
    };
    parts.open(hooks, {980, 900}, 6);
    MainWindow* window = parts.window;
    RootWindow* root = parts.root;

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
  }
  host.stop();
}

}  // namespace
}  // namespace quelt::app::qt
