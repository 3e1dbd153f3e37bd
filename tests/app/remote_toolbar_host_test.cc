// The remote view's toolbar tried as a new owner would, in the app's real
// window on Xvfb against a real `quelt-host --test`: the status line once
// Live, the More menu opened with clicks (fit reaching the host, recording
// on and off, privacy mode, "Send files…", the microphone's packets with a
// PulseAudio server of the test's own), mute saved in viewer.json, the file
// browser through its buttons, and the toolbar at text sizes 14 and 18 px.
// With QUELT_TEST_SHOTS naming a folder the toolbar's pictures are kept there.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/qt/remote_toolbar.h"
#include "testing/pulse_server.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "tests/app/app_on_host.h"
#include "tests/viewer/probe_run.h"
#include "viewer/prefs.h"

namespace quelt::app::qt {
namespace {

using json = nlohmann::ordered_json;

QPushButton* button(AppOnHost& app, const QString& id) { return app.window().findChild<QPushButton*>(id); }

std::string text_of(AppOnHost& app, const char* id) {
  auto* label = app.window().findChild<QLabel*>(QString::fromLatin1(id));
  return label ? label->text().toStdString() : std::string();
}

// Opens the More menu with a click on "remote-more" and clicks the item
// `id` in it, as a person would; its label as the menu showed it.
std::string choose(AppOnHost& app, const char* id) {
  QPushButton* more = button(app, QStringLiteral("remote-more"));
  if (!more || !more->menu()) return "no menu";
  QMenu* menu = more->menu();
  std::string label = "never opened";
  auto* poll = new QTimer(more);
  int tries = 0;
  QObject::connect(poll, &QTimer::timeout, more, [&, menu, poll] {
    if (++tries > 200) {
      menu->close();
      poll->deleteLater();
      return;
    }
    if (!menu->isVisible()) return;
    QAction* action = menu->findChild<QAction*>(QString::fromLatin1(id));
    if (action == nullptr) {
      label = "no item";
      menu->close();
    } else {
      label = action->text().toStdString();
      QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
    }
    poll->stop();
    poll->deleteLater();
  });
  poll->start(50);
  QTest::mouseClick(more, Qt::LeftButton);  // the menu's own loop runs until it closes
  pump_until([&] { return !menu->isVisible(); }, std::chrono::seconds(5));
  return label;
}

std::vector<json> records(viewer::Host& host, const char* kind) {
  const json r = json::parse(viewer::curl_get(host.address() + "/test/records?kind=" + kind), nullptr, false);
  if (!r.is_object() || !r.contains("records") || !r["records"].is_array()) return {};
  return r["records"].get<std::vector<json>>();
}

// The toolbar as the X server shows it, kept when asked for.
QImage toolbar_shot(AppOnHost& app, const char* name) {
  QWidget* bar = app.window().findChild<QWidget*>(QStringLiteral("remote-toolbar"));
  const QPoint at = bar->mapTo(&app.window(), QPoint(0, 0));
  const QImage shot = QGuiApplication::primaryScreen()
                          ->grabWindow(app.window().winId(), at.x(), at.y(), bar->width(), bar->height())
                          .toImage();
  if (const char* folder = std::getenv("QUELT_TEST_SHOTS")) shot.save(QString::fromUtf8(folder) + "/" + name);
  return shot;
}

TEST(RemoteToolbarHost, AnOwnerUsesTheToolbarTheMoreMenuTheSoundAndTheFileBrowser) {
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  testing::TempDir dir;
  const auto root = dir.path() / "root", home = dir.path() / "home";
  std::filesystem::create_directories(root / "docs");
  std::filesystem::create_directories(home);
  std::ofstream(root / "docs" / "b.txt") << "bee";
  std::ofstream(root / "big.bin") << std::string(1500, 'x');
  std::ofstream(dir.path() / "up.txt") << "sent here";
  std::ofstream(dir.path() / "gift.txt") << "a gift";
  testing::PulseServer pulse;  // the viewer's microphone and the host's sound
  testing::ScopedEnv display("DISPLAY", x.display());
  testing::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  testing::ScopedEnv mute("QUELT_VIEWER_MUTE", "1");
  testing::ScopedEnv panels("QUELT_APP_PANELS", std::nullopt);
  viewer::Host host({"QUELT_FILES_ROOT=" + root.string(), "HOME=" + home.string()});
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  host.start();
  testing::ScopedEnv connect("QUELT_APP_CONNECT", host.address());
  testing::ScopedEnv token("QUELT_APP_TOKEN", viewer::kToken);

  static int argc = 1;
  static char name[] = "quelt-remote-toolbar-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  {
    AppOnHost app(qt, host);
    ASSERT_TRUE(app.ready());
    QtOpenScreen& open = app.open();
    remote::RemoteView& view = open.view();
    std::vector<Notice> notices;
    open.notice = [&](Notice notice) { notices.push_back(std::move(notice)); };
    auto noticed = [&](std::string_view start) {
      for (const auto& n : notices)
        if (n.kind == Notice::Kind::success && n.text.starts_with(start)) return true;
      return false;
    };

    // Once Live, the status line names the codec and the frame rate.
    ASSERT_TRUE(pump_until([&] {
      const std::string codec = app.engine()->stats.get().codec;
      return !codec.empty() && text_of(app, "remote-status").starts_with(codec + " \u00b7 ") &&
             text_of(app, "remote-status").find(" fps \u00b7 ") != std::string::npos;
    })) << text_of(app, "remote-status");
    EXPECT_EQ(text_of(app, "remote-name"), view.computer_name());

    // Fit: the host is asked for this window's screen size in device pixels.
    ASSERT_EQ(choose(app, "menu-fit"), "Fit its desktop to this window");
    const auto [w, h] = view.device_size();
    ASSERT_GT(w, 0u);
    EXPECT_TRUE(pump_until([&, w = w, h = h] {
      const json fit = json::parse(viewer::curl_get(host.address() + "/test/fit"), nullptr, false);
      return fit.is_object() && fit.value("requests", json::array()).size() > 0 &&
             fit["requests"].back() == json::array({w, h});
    })) << viewer::curl_get(host.address() + "/test/fit");
    EXPECT_TRUE(view.fit());

    // Recording on, then off: the host says where it saved it.
    ASSERT_EQ(choose(app, "menu-record"), "Record this session");
    ASSERT_TRUE(pump_until([&] { return view.recording(); })) << host.log();
    pump_until([] { return false; }, std::chrono::seconds(1));  // a few frames in the file
    ASSERT_EQ(choose(app, "menu-record"), "Stop recording");
    EXPECT_TRUE(pump_until([&] { return noticed("Recording saved there: "); }, std::chrono::seconds(30)))
        << notices.size() << host.log();
    EXPECT_FALSE(view.recording());

    // Privacy mode: the status line says so.
    ASSERT_EQ(choose(app, "menu-privacy"), "Privacy mode (blank its screen)");
    EXPECT_TRUE(pump_until([&] { return text_of(app, "remote-status").ends_with(" \u00b7 privacy on"); }))
        << text_of(app, "remote-status");

    // The toolbar at 14 px: 40 px high over its 1 px border.
    const QImage at14 = toolbar_shot(app, "toolbar-14.png");
    EXPECT_EQ(at14.height(), 40);
    // The border is translucent: over the bar's background it darkens it.
    const QColor fill = at14.pixelColor(at14.width() / 2, 1);
    const QColor edge = at14.pixelColor(at14.width() / 2, at14.height() - 1);
    EXPECT_EQ(fill, qcolor(Mode::light, Role::background));
    EXPECT_LT(edge.lightness(), fill.lightness());
    EXPECT_EQ(button(app, "remote-keys")->text().isEmpty(), false);

    // Mute in the sound popover: saved as this computer's "audio".
    ASSERT_TRUE(button(app, "remote-sound-btn") && button(app, "remote-sound-btn")->isVisible());
    QTest::mouseClick(button(app, "remote-sound-btn"), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return button(app, "remote-mute") && button(app, "remote-mute")->isVisible(); }));
    EXPECT_EQ(button(app, "remote-mute")->text(), "Mute");
    QTest::mouseClick(button(app, "remote-mute"), Qt::LeftButton);
    EXPECT_TRUE(pump_until([&] { return button(app, "remote-mute")->text() == "Unmute"; }));
    EXPECT_EQ(viewer::load_machine_prefs(view.viewer().target().address).audio, false);
    EXPECT_FALSE(app.window().findChild<QWidget*>(QStringLiteral("volume-slider"))->isEnabled());
    QTest::mouseClick(button(app, "remote-sound-btn"), Qt::LeftButton);
    pump_until([&] { return !button(app, "remote-mute")->isVisible(); }, std::chrono::seconds(5));

    // The file browser: list, open a folder, send into it, refresh, go up.
    QTest::mouseClick(button(app, "remote-files"), Qt::LeftButton);
    auto row = [&](const QString& label) -> QPushButton* {
      for (int i = 0; auto* b = button(app, QStringLiteral("file-%1").arg(i)); ++i)
        if (b->text() == label) return b;
      return nullptr;
    };
    ASSERT_TRUE(pump_until([&] { return row(QStringLiteral("docs")) && row(QStringLiteral("big.bin")); }))
        << view.files_entries().size();
    EXPECT_EQ(text_of(app, "files-title"), "Home");
    EXPECT_FALSE(button(app, "files-up")->isEnabled());
    bool size_shown = false;
    for (QLabel* l : row(QStringLiteral("big.bin"))->parentWidget()->findChildren<QLabel*>())
      size_shown |= l->text() == "2 KB";
    EXPECT_TRUE(size_shown);
    QTest::mouseClick(row(QStringLiteral("docs")), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return text_of(app, "files-title") == "~/docs" && row(QStringLiteral("b.txt")); }));
    QTest::mouseClick(button(app, "files-send"), Qt::LeftButton);
    QFileDialog* picker = nullptr;
    ASSERT_TRUE(pump_until([&] { return (picker = app.window().findChild<QFileDialog*>()) != nullptr; }));
    EXPECT_EQ(picker->labelText(QFileDialog::Accept), "Send here");
    emit picker->filesSelected({QString::fromStdString((dir.path() / "up.txt").string())});
    picker->reject();
    ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(root / "docs" / "up.txt"); }));
    QTest::mouseClick(button(app, "files-refresh"), Qt::LeftButton);
    EXPECT_TRUE(pump_until([&] { return row(QStringLiteral("up.txt")) != nullptr; })) << view.files_entries().size();
    QTest::mouseClick(button(app, "files-up"), Qt::LeftButton);
    EXPECT_TRUE(pump_until([&] { return text_of(app, "files-title") == "Home" && row(QStringLiteral("docs")); }));

    // "Send files…": the chosen file lands in the host's default folder.
    pump_until([&] { return app.window().findChild<QFileDialog*>() == nullptr; }, std::chrono::seconds(5));
    ASSERT_EQ(choose(app, "menu-send-files"), "Send files\u2026");
    picker = nullptr;
    ASSERT_TRUE(pump_until([&] { return (picker = app.window().findChild<QFileDialog*>()) != nullptr; }));
    EXPECT_EQ(picker->labelText(QFileDialog::Accept), "Send");
    emit picker->filesSelected({QString::fromStdString((dir.path() / "gift.txt").string())});
    picker->reject();
    EXPECT_TRUE(pump_until([&] { return std::filesystem::exists(home / "Downloads" / "gift.txt"); })) << host.log();

    // The microphone, with a sound server to record from: its packets reach
    // the host's virtual microphone.
    if (pulse.running()) {
      const size_t before = records(host, "mic").size();
      ASSERT_EQ(choose(app, "menu-mic"), "Microphone");
      EXPECT_TRUE(view.mic_on());
      EXPECT_TRUE(pump_until([&] { return records(host, "mic").size() > before + 10; }, std::chrono::seconds(30)))
          << records(host, "mic").size() << host.log();
      choose(app, "menu-mic");
      EXPECT_FALSE(view.mic_on());
    } else {
      ADD_FAILURE() << "no sound server for the microphone: " << pulse.reason();
    }

    // At 18 px the keys' text moves to the tooltip and the bar grows.
    apply_theme(qt, Mode::light, 18);  // as the settings page's text size does
    app.window().restyle(Mode::light, 18);
    pump_until([&] { return button(app, "remote-keys")->text().isEmpty(); }, std::chrono::seconds(5));
    EXPECT_EQ(button(app, "remote-keys")->toolTip(), "Capture keys");
    pump_until([] { return false; }, std::chrono::milliseconds(500));
    const QImage at18 = toolbar_shot(app, "toolbar-18.png");
    EXPECT_EQ(at18.height(), 51);

    open.closed();
    ASSERT_TRUE(pump_until([&] { return app.root().screen_count() == 0; }));
  }
  host.stop();
}

}  // namespace
}  // namespace quelt::app::qt
