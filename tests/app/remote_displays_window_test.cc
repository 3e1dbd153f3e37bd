// The remote view's displays menu as a new owner meets it, in the app's real
// window on Xvfb against a real `quelt-host --test` (two displays, the
// windows "Notes" and "Terminal"): the menu opened with clicks reads the
// host's lists; one display, one window and all displays side by side are
// chosen and the X server's picture follows; previews off hides the strip.
// With QUELT_TEST_SHOTS naming a folder the pictures are kept there.
#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "app/qt/remote_display_strip.h"
#include "testing/xvfb.h"
#include "tests/app/app_on_host.h"

namespace quelt::app::qt {
namespace {

// The menu's entries as shown ("---" for a separator, "[x] " or "[ ] "
// before a checkable one), after it was opened with a click on
// "remote-displays"; the entry starting with `choose` clicked, if given.
std::vector<std::string> open_menu(AppOnHost& app, const std::string& choose = {}) {
  auto* button = app.window().findChild<QPushButton*>(QStringLiteral("remote-displays"));
  if (!button || !button->isVisible() || !button->menu()) return {"no button"};
  QMenu* menu = button->menu();
  std::vector<std::string> seen = {"never opened"};
  auto* poll = new QTimer(button);
  int tries = 0;
  QObject::connect(poll, &QTimer::timeout, button, [&, menu, poll] {
    if (++tries > 200) {
      menu->close();
      poll->deleteLater();
      return;
    }
    if (!menu->isVisible()) return;
    seen.clear();
    QAction* hit = nullptr;
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) {
        seen.emplace_back("---");
        continue;
      }
      const std::string label = a->text().replace(QStringLiteral("&&"), QStringLiteral("&")).toStdString();
      seen.push_back((a->isCheckable() ? (a->isChecked() ? "[x] " : "[ ] ") : "") + label);
      if (!choose.empty() && !hit && label.starts_with(choose)) hit = a;
    }
    if (hit) {
      QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(hit).center());
    } else {
      menu->close();
    }
    poll->stop();
    poll->deleteLater();
  });
  poll->start(50);
  QTest::mouseClick(button, Qt::LeftButton);  // the menu's own loop runs until it closes
  pump_until([&] { return !menu->isVisible(); }, std::chrono::seconds(5));
  return seen;
}

std::vector<uint32_t> streamed(AppOnHost& app) {
  std::vector<uint32_t> ids;
  for (const auto& d : app.engine()->host.displays()) ids.push_back(d.id);
  return ids;
}

QImage window_shot(AppOnHost& app, const char* name) {
  const QImage shot = QGuiApplication::primaryScreen()->grabWindow(app.window().winId()).toImage();
  if (const char* folder = std::getenv("QUELT_TEST_SHOTS")) shot.save(QString::fromUtf8(folder) + "/" + name);
  return shot;
}

// How many of five points across the middle of `r` are near `want`: the
// test picture's moving bar covers one at most.
int matching(const QImage& shot, QRect r, QColor want) {
  int n = 0;
  for (int i = 1; i <= 5; ++i) {
    const QColor c = shot.pixelColor(r.x() + r.width() * i / 6, r.y() + r.height() / 2);
    if (std::abs(c.red() - want.red()) < 40 && std::abs(c.green() - want.green()) < 40 &&
        std::abs(c.blue() - want.blue()) < 40)
      ++n;
  }
  return n;
}

TEST(RemoteDisplaysWindow, OneDisplayAWindowAllDisplaysAndThePreviews) {
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  testing::ScopedEnv display("DISPLAY", x.display());
  testing::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  testing::ScopedEnv mute("QUELT_VIEWER_MUTE", "1");
  testing::ScopedEnv panels("QUELT_APP_PANELS", std::nullopt);
  viewer::Host host;
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  host.start();
  testing::ScopedEnv connect("QUELT_APP_CONNECT", host.address());
  testing::ScopedEnv token("QUELT_APP_TOKEN", viewer::kToken);

  static int argc = 1;
  static char name[] = "quelt-remote-displays-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  {
    AppOnHost app(qt, host);
    ASSERT_TRUE(app.ready());
    remote::RemoteView& view = app.open().view();
    // The test host starts streaming its first display alone.
    ASSERT_TRUE(pump_until([&] { return view.windows().size() == 2 && streamed(app) == std::vector<uint32_t>{0}; }))
        << view.windows().size() << host.log();

    const std::vector<std::string> at_start = {"[x] Display (main) \u00b7 640\u00d7360",
                                               "[ ] Display 2 \u00b7 640\u00d7360",
                                               "---",
                                               "Just one window",
                                               "Notes \u2014 Notes \u2014 todo.txt",
                                               "Terminal \u2014 Terminal",
                                               "---",
                                               "[x] Previews along the bottom",
                                               "[ ] All displays, side by side"};
    EXPECT_EQ(open_menu(app), at_start);

    // "Display 2": the host streams it alone, in its own colour on screen.
    const QColor colours[] = {QColor(30, 80, 200), QColor(89, 160, 30)};
    open_menu(app, "Display 2");
    ASSERT_TRUE(pump_until([&] { return streamed(app) == std::vector<uint32_t>{1}; })) << host.log();
    ASSERT_TRUE(pump_until([&] { return view.layout().size() == 1; }));
    QImage shot;
    auto one_rectangle = [&](QColor want) {
      if (view.layout().size() != 1) return false;
      const auto r = view.layout()[0];
      const QPoint at = app.screen()->mapTo(&app.window(), QPoint(int(r.x), int(r.y)));
      shot = window_shot(app, "displays-one.png");
      return matching(shot, QRect(at, QSize(int(r.w), int(r.h))).adjusted(3, 3, -3, -3), want) >= 3;
    };
    EXPECT_TRUE(pump_until([&] { return one_rectangle(colours[1]); }, std::chrono::seconds(20)))
        << "one rectangle in the second display's colour";
    const std::vector<std::string> second = open_menu(app);
    ASSERT_GE(second.size(), 2u);
    EXPECT_EQ(second[0], "[ ] Display (main) \u00b7 640\u00d7360");
    EXPECT_EQ(second[1], "[x] Display 2 \u00b7 640\u00d7360") << "checked at the next opening";
    EXPECT_EQ(second.back(), "[ ] All displays, side by side");

    // "Terminal — Terminal": the window streams, and no display is checked.
    open_menu(app, "Terminal \u2014 Terminal");
    ASSERT_TRUE(pump_until([&] { return streamed(app) == std::vector<uint32_t>{101}; })) << host.log();
    for (const std::string& line : open_menu(app)) EXPECT_FALSE(line.starts_with("[x] Display")) << line;

    // "All displays": both back side by side, the strip under them.
    open_menu(app, "All displays");
    ASSERT_TRUE(pump_until([&] { return streamed(app).size() == 2 && view.layout().size() == 2; })) << host.log();
    auto* strip = app.window().findChild<QWidget*>(QStringLiteral("remote-strip"));
    ASSERT_TRUE(strip);
    ASSERT_TRUE(pump_until([&] { return strip->isVisible(); }));
    auto* first_tile = strip->findChild<DisplayTile*>(QStringLiteral("thumb-0"));
    ASSERT_TRUE(first_tile);
    ASSERT_TRUE(pump_until([&] { return !first_tile->picture().isNull(); }, std::chrono::seconds(20)));
    const QRect tile_rect(first_tile->mapTo(&app.window(), QPoint(0, 0)), first_tile->size());
    EXPECT_TRUE(pump_until(
        [&] {
          return matching(window_shot(app, "displays-all.png"), tile_rect.adjusted(3, 3, -3, -3), colours[0]) >= 3;
        },
        std::chrono::seconds(20)))
        << "the first display's preview in the strip";

    // Previews off: the strip goes; where its tile was, no preview shows.
    open_menu(app, "Previews along the bottom");
    EXPECT_FALSE(view.previews());
    ASSERT_TRUE(pump_until([&] { return !strip->isVisible(); }));
    EXPECT_TRUE(pump_until([&] {
      return matching(window_shot(app, "displays-no-previews.png"), tile_rect.adjusted(3, 3, -3, -3), colours[0]) == 0;
    })) << "no preview where the strip was";
    EXPECT_EQ(open_menu(app)[7], "[ ] Previews along the bottom");
    EXPECT_EQ(streamed(app).size(), 2u) << "nothing sent for the previews";
    app.open().closed();
    ASSERT_TRUE(pump_until([&] { return app.root().screen_count() == 0; }));
  }
  host.stop();
}

}  // namespace
}  // namespace quelt::app::qt
