// A computer opened in the app's real window on an X server (xcb) against a
// real `quelt-host --test`: the view goes Live, the X server shows its
// display's picture where the layout puts it, a resize asks for new sizes,
// a click on "remote-screen"
// lands in the host's recorded input with the fractions of its point, keys
// and typed text go out, a local copy reaches the host's clipboard,
// switching to a page stops the host's frames, and closing the screen
// leaves no viewer on the host. Open on another computer than the app's
// own, the sidebar's entry comes to that computer's name and its live dot.
// On a Xephyr nested in the test's Xvfb, the
// keyboard capture follows the focus and the window's activity, and
// Ctrl+Alt+Esc releases it. The file browser lists, opens, fetches, sends
// and trashes in the host's files root.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include <xcb/xtest.h>

#include "app/qt/remote_view.h"
#include "app/qt/root_window.h"
#include "app/qt/theme.h"
#include "app/qt/ui_executor.h"
#include "app/qt/window.h"
#include "app/remote/remote_view.h"
#include "app/store_sources.h"
#include "base/runtime.h"
#include "testing/temp_dir.h"
#include "testing/xephyr.h"
#include "testing/xvfb.h"
#include "tests/app/app_on_host.h"
#include "tests/app/host_only_sources.h"
#include "tests/app/window_testing.h"
#include "tests/viewer/probe_run.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::app::qt {
namespace {

using json = nlohmann::ordered_json;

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
  host.start();
  testing::ScopedEnv connect("QUELT_APP_CONNECT", host.address());
  testing::ScopedEnv token("QUELT_APP_TOKEN", viewer::kToken);

  static int argc = 1;
  static char name[] = "quelt-remote-view-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  {
    AppOnHost app(qt, host);
    ASSERT_TRUE(app.ready());
    QtOpenScreen& open = app.open();
    remote::RemoteView& view = open.view();
    QWidget* screen = app.screen();
    ASSERT_TRUE(screen);
    // Titled by the address, then by the name the host's welcome gives.
    const auto welcome = app.engine()->host.welcome();
    ASSERT_TRUE(welcome);
    ASSERT_TRUE(pump_until([&] {
      return app.window().windowTitle().toStdString() ==
             (welcome->computer.empty() ? "127.0.0.1" : welcome->computer) + " \u00b7 Quelt";
    })) << app.window().windowTitle().toStdString();
    // The host counts the viewer the Store reads over the control socket.
    ASSERT_TRUE(pump_until([&] { return app.store().snapshot().viewers.size() == 1; }));
    // The window as the X server shows it: each display's rectangle where
    // the layout puts it, in its test colour, on black.
    const auto rects = view.layout();
    ASSERT_GE(rects.size(), 1u);
    ASSERT_TRUE(pump_until([&] {
      for (const auto& r : rects)
        if (!app.engine()->frames.get(r.slot)) return false;
      return true;
    })) << rects.size()
        << " displays";
    pump_until([] { return false; }, std::chrono::seconds(1));
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(app.window().winId()).toImage();
    const QPoint origin = screen->mapTo(&app.window(), QPoint(0, 0));
    const QColor colours[] = {QColor(30, 80, 200), QColor(89, 160, 30)};
    ASSERT_LE(rects.size(), 2u);
    for (size_t k = 0; k < rects.size(); ++k) {
      // Five points across the middle: the moving white bar covers one at most.
      int matching = 0;
      for (int i = 1; i <= 5; ++i) {
        const QPoint at = origin + QPoint(static_cast<int>(rects[k].x + rects[k].w * i / 6),
                                          static_cast<int>(rects[k].y + rects[k].h / 2));
        const QColor c = shot.pixelColor(at);
        if (std::abs(c.red() - colours[k].red()) < 24 && std::abs(c.green() - colours[k].green()) < 24 &&
            std::abs(c.blue() - colours[k].blue()) < 24)
          ++matching;
      }
      EXPECT_GE(matching, 4) << "display " << k;
    }
    EXPECT_EQ(shot.pixelColor(origin + QPoint(static_cast<int>(rects[0].x + rects[0].w / 2), 2)), QColor(Qt::black));

    // A smaller window: a new viewport with the new sizes, sent once.
    const auto sizes = view.viewport_sizes();
    app.window().resize(800, 560);
    ASSERT_TRUE(pump_until([&] { return view.viewport_sizes() != sizes && !view.viewport_sizes().empty(); }));
    EXPECT_LT(view.viewport_sizes()[0].first, sizes[0].first);
    app.window().resize(980, 680);

    // A click at a quarter across and three quarters down the first display.
    const auto r = view.layout()[0];
    const QPoint at(static_cast<int>(r.x + r.w / 4), static_cast<int>(r.y + r.h * 3 / 4));
    const float u = (at.x() - r.x) / r.w, v = (at.y() - r.y) / r.h;
    QTest::mouseClick(screen, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_TRUE(pump_until(
        [&] {
          return recorded_has(host,
                              [&](const json& e) {
                                return e.value("t", "") == "move" && e.value("stream", -1) == 0 &&
                                       std::abs(e.value("x", -1.0) - u) < 0.01 &&
                                       std::abs(e.value("y", -1.0) - v) < 0.01;
                              }) &&
                 recorded_has(host, [](const json& e) { return e == json::parse(R"({"t":"up","button":0})"); });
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
                 recorded_has(host,
                              [](const json& e) { return e.value("t", "") == "keyup" && e.value("keycode", -1) == 8; });
        },
        std::chrono::seconds(30)))
        << viewer::curl_get(host.address() + "/test/input");

    // A local copy reaches the host's clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("copied in the app"));
    EXPECT_TRUE(pump_until(
        [&] {
          return viewer::curl_get(host.address() + "/test/clipboard").find("copied in the app") != std::string::npos;
        },
        std::chrono::seconds(30)))
        << viewer::curl_get(host.address() + "/test/clipboard");

    // Switching to a page: the host stops sending frames.
    auto frames = [&] { return app.engine()->stats.get().frames_total; };
    ASSERT_TRUE(pump_until([&] { return frames() > 0; }));
    app.root().select_page(0);
    pump_until([] { return false; }, std::chrono::seconds(2));
    const uint64_t after_switch = frames();
    pump_until([] { return false; }, std::chrono::seconds(2));
    EXPECT_LE(frames(), after_switch + 1) << "frames kept coming after the view was hidden";
    EXPECT_FALSE(view.video_on());

    // Closing the screen: the host keeps no viewer.
    app.root().select_open_screen(0);
    ASSERT_TRUE(pump_until([&] { return view.video_on(); }));
    open.closed();
    ASSERT_TRUE(pump_until([&] { return app.root().screen_count() == 0; }));
    EXPECT_TRUE(pump_until([&] { return app.store().snapshot().viewers.empty(); }));
    EXPECT_TRUE(pump_until([&] { return app.engine_gone(); }, std::chrono::seconds(10)));
  }
  host.stop();
}

// X keycodes (evdev rules) typed on the outer server into Xephyr's window.
constexpr uint8_t kXa = 38, kXCtrlL = 37, kXAltL = 64, kXEsc = 9;

void outer_key(xcb_connection_t* c, uint8_t keycode, bool down) {
  xcb_test_fake_input(c, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Another computer than the app's own: the app's own facts never change, so
// only the view itself can bring the sidebar's entry to its name and live dot.
TEST(RemoteViewHost, TheSidebarEntryOfAnotherComputerShowsItsNameAndItLive) {
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  testing::ScopedEnv display("DISPLAY", x.display());
  testing::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  testing::ScopedEnv mute("QUELT_VIEWER_MUTE", "1");
  viewer::Host host;
  host.start();
  testing::TempDir own;  // the app's own computer: no host there
  testing::ScopedEnv config("QUELT_CONFIG_DIR", own.path().string());
  testing::ScopedEnv connect("QUELT_APP_CONNECT", host.address());
  testing::ScopedEnv token("QUELT_APP_TOKEN", viewer::kToken);

  static int argc = 1;
  static char name[] = "quelt-remote-view-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  AppOnHost app(qt, host);
  ASSERT_TRUE(app.ready());
  const auto welcome = app.engine()->host.welcome();
  ASSERT_TRUE(welcome);
  const QString computer = QString::fromStdString(welcome->computer.empty() ? "127.0.0.1" : welcome->computer);
  auto* row = static_cast<QWidget*>(nullptr);
  auto entry_shown = [&] {
    row = app.window().findChild<QWidget*>(QStringLiteral("screen-0"));
    if (row == nullptr) return false;
    auto* title = row->findChild<QLabel*>(QStringLiteral("title"));
    auto* dot = row->findChild<QLabel*>(QStringLiteral("link-dot"));
    return title && dot && title->text() == computer && dot->property("quelt-live").toBool();
  };
  EXPECT_TRUE(pump_until(entry_shown)) << (row ? row->findChild<QLabel*>(QStringLiteral("title"))->text().toStdString()
                                               : "no entry");
}

TEST(RemoteViewHost, TheCaptureFollowsFocusAndActivityAndCtrlAltEscReleasesIt) {
  testing::Xvfb outer("1280x900x24");
  QUELT_NEED_XVFB(outer);
  testing::Xephyr inner(outer.display(), "1100x760");
  if (!inner.ok()) GTEST_SKIP() << "no nested X server: " << inner.reason();
  xcb_connection_t* out = xcb_connect(outer.display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(out), 0);
  // Xephyr's window holds the outer focus: keys typed there come out of
  // Xephyr's own keyboard on the inner server, as a person's would.
  const xcb_window_t outer_root = xcb_setup_roots_iterator(xcb_get_setup(out)).data->root;
  auto* tree = xcb_query_tree_reply(out, xcb_query_tree(out, outer_root), nullptr);
  ASSERT_TRUE(tree && xcb_query_tree_children_length(tree) > 0);
  const xcb_window_t xephyr = xcb_query_tree_children(tree)[xcb_query_tree_children_length(tree) - 1];
  std::free(tree);
  xcb_set_input_focus(out, XCB_INPUT_FOCUS_POINTER_ROOT, xephyr, XCB_CURRENT_TIME);

  testing::ScopedEnv display("DISPLAY", inner.display());
  testing::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  testing::ScopedEnv mute("QUELT_VIEWER_MUTE", "1");
  viewer::Host host;
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  host.start();
  testing::ScopedEnv connect("QUELT_APP_CONNECT", host.address());
  testing::ScopedEnv token("QUELT_APP_TOKEN", viewer::kToken);

  static int argc = 1;
  static char name[] = "quelt-remote-capture-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  {
    AppOnHost app(qt, host);
    ASSERT_TRUE(app.ready());
    remote::RemoteView& view = app.open().view();
    // Focused, active and Live: the capture is installed.
    ASSERT_TRUE(pump_until([&] { return view.keys_captured(); }, std::chrono::seconds(30)));
    pump_until([] { return false; }, std::chrono::seconds(1));  // its thread takes the grab
    outer_key(out, kXa, true);
    outer_key(out, kXa, false);
    // The capture sends the key itself: its wire keycode, not text.
    EXPECT_TRUE(pump_until(
        [&] {
          return viewer::in_order(viewer::recorded(host),
                                  {R"({"t":"keydown","keycode":0})", R"({"t":"keyup","keycode":0})"});
        },
        std::chrono::seconds(30)))
        << viewer::curl_get(host.address() + "/test/input");

    // Another window of the inner server takes the focus: the window is
    // inactive and the capture removed.
    QWidget other;
    other.setWindowTitle(QStringLiteral("other"));
    other.resize(200, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(pump_until([&] { return other.isActiveWindow(); }));
    EXPECT_TRUE(pump_until([&] { return !view.keys_captured(); }));
    EXPECT_FALSE(view.cursor_hidden());

    // Back to the app's window and its screen: captured again.
    app.window().activateWindow();
    app.screen()->setFocus();
    ASSERT_TRUE(pump_until([&] { return app.window().isActiveWindow() && view.keys_captured(); }));
    pump_until([] { return false; }, std::chrono::seconds(1));
    // Ctrl+Alt+Esc: released, and not wanted again until asked.
    outer_key(out, kXCtrlL, true);
    outer_key(out, kXAltL, true);
    outer_key(out, kXEsc, true);
    outer_key(out, kXEsc, false);
    outer_key(out, kXAltL, false);
    outer_key(out, kXCtrlL, false);
    EXPECT_TRUE(pump_until([&] { return !view.keys_captured() && !view.keys_wanted(); }));
    view.sync_key_hooks();
    EXPECT_FALSE(view.keys_captured());
    // Its Escape never went down on the other computer.
    EXPECT_EQ(viewer::curl_get(host.address() + "/test/input").find(R"({"t":"keydown","keycode":53})"),
              std::string::npos)
        << viewer::curl_get(host.address() + "/test/input");
  }
  xcb_disconnect(out);
  host.stop();
}

// The file browser as a new user tries it, against a host whose files root
// holds a folder and small files: list, open the folder, fetch a file into
// the Downloads, send one there with "Send here", and trash one after
// "Move to Trash" while Cancel keeps another.
TEST(RemoteViewHost, TheFileBrowserListsFetchesSendsAndTrashes) {
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  testing::TempDir dir;
  const auto root = dir.path() / "root", downloads = dir.path() / "downloads";
  std::filesystem::create_directories(root / "docs");
  std::filesystem::create_directories(downloads);
  std::ofstream(root / "docs" / "b.txt") << "bee";
  std::ofstream(root / "old.txt") << "old";
  std::ofstream(root / "keep.txt") << "keep";
  std::ofstream(dir.path() / "up.txt") << "sent";
  testing::ScopedEnv display("DISPLAY", x.display());
  testing::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  testing::ScopedEnv mute("QUELT_VIEWER_MUTE", "1");
  testing::ScopedEnv down("QUELT_VIEWER_DOWNLOADS", downloads.string());
  testing::ScopedEnv panels("QUELT_APP_PANELS", std::nullopt);
  viewer::Host host({"QUELT_FILES_ROOT=" + root.string()});
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  host.start();
  testing::ScopedEnv connect("QUELT_APP_CONNECT", host.address());
  testing::ScopedEnv token("QUELT_APP_TOKEN", viewer::kToken);

  static int argc = 1;
  static char name[] = "quelt-remote-files-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  {
    AppOnHost app(qt, host);
    ASSERT_TRUE(app.ready());
    QtOpenScreen& open = app.open();
    remote::RemoteView& view = open.view();
    std::vector<Notice> notices;
    open.notice = [&](Notice notice) { notices.push_back(std::move(notice)); };
    auto find = [&](const QString& id) { return app.window().findChild<QPushButton*>(id); };
    // The row button showing `label`, if listed.
    auto row = [&](const char* prefix, const QString& label) -> QPushButton* {
      for (int i = 0; auto* b = find(QStringLiteral("file-%1").arg(i)); ++i)
        if (b->text() == label) return find(QString::fromLatin1(prefix) + QString::number(i));
      return nullptr;
    };
    auto listing = [&] {
      std::string names;
      for (const auto& e : view.files_entries()) names += e.name + " ";
      return names;
    };

    QTest::mouseClick(find(QStringLiteral("remote-files")), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return row("file-", QStringLiteral("docs")) != nullptr; })) << listing();
    QTest::mouseClick(row("file-", QStringLiteral("docs")), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return view.files_path() == "docs" && row("file-", QStringLiteral("b.txt")); }))
        << listing();

    QTest::mouseClick(row("file-", QStringLiteral("b.txt")), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] {
      return std::find(notices.begin(), notices.end(), Notice{Notice::Kind::success, "b.txt is in your Downloads"}) !=
             notices.end();
    })) << notices.size();
    std::ifstream fetched(downloads / "b.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(fetched), {}), "bee");
    EXPECT_FALSE(view.transfer());

    // "Send here": into the folder shown.
    QTest::mouseClick(find(QStringLiteral("files-send")), Qt::LeftButton);
    QFileDialog* picker = nullptr;
    ASSERT_TRUE(pump_until([&] { return (picker = app.window().findChild<QFileDialog*>()) != nullptr; }));
    emit picker->filesSelected({QString::fromStdString((dir.path() / "up.txt").string())});
    picker->reject();
    EXPECT_TRUE(pump_until([&] { return std::filesystem::exists(root / "docs" / "up.txt"); }));

    QTest::mouseClick(find(QStringLiteral("files-up")), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return view.files_path().empty() && row("trash-", QStringLiteral("old.txt")); }));
    auto answer = [&](const QString& file, const QString& choice) {
      QTest::mouseClick(row("trash-", file), Qt::LeftButton);
      QMessageBox* box = nullptr;
      if (!pump_until([&] { return (box = app.window().findChild<QMessageBox*>("trash-confirm")) != nullptr; }))
        return false;
      const bool asked = box->text() == QStringLiteral("Move \u201c%1\u201d to the Trash on 127.0.0.1?").arg(file);
      for (QAbstractButton* b : box->buttons())
        if (b->text() == choice) b->click();
      pump_until([&] { return app.window().findChild<QMessageBox*>("trash-confirm") == nullptr; });
      return asked;
    };
    EXPECT_TRUE(answer(QStringLiteral("keep.txt"), QStringLiteral("Cancel")));
    EXPECT_TRUE(answer(QStringLiteral("old.txt"), QStringLiteral("Move to Trash")));
    EXPECT_TRUE(pump_until([&] { return !std::filesystem::exists(root / "old.txt"); }));
    bool in_trash = false;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root / ".Trash"))
      if (e.path().filename().string().starts_with("old")) in_trash = true;
    EXPECT_TRUE(in_trash);
    EXPECT_TRUE(std::filesystem::exists(root / "keep.txt"));
    open.closed();
    ASSERT_TRUE(pump_until([&] { return app.root().screen_count() == 0; }));
  }
  host.stop();
}

}  // namespace
}  // namespace quelt::app::qt
