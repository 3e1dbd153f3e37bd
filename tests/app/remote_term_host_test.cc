// The terminal pane of a computer opened in the app's real window on an X
// server (xcb) against a real `quelt-host --test`, as the owner: the shell
// there opens, typed commands show their output rows, a colour reaches the
// X server's picture, the window's width reaches `stty size`, Ctrl+C ends a
// command, closing the pane ends the shell on the host, and an exit code
// shows in the status line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/qt/remote_term.h"
#include "app/qt/remote_view.h"
#include "app/qt/root_window.h"
#include "app/qt/theme.h"
#include "app/qt/ui_executor.h"
#include "app/qt/window.h"
#include "app/qt/window_wiring.h"
#include "app/remote/remote_view.h"
#include "app/remote/term_view.h"
#include "app/store_sources.h"
#include "base/runtime.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "tests/app/host_only_sources.h"
#include "tests/app/window_testing.h"
#include "tests/viewer/probe_run.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::app::qt {
namespace {

// The app's window with the computer QUELT_APP_CONNECT names opened in it.
class TermApp {
 public:
  explicit TermApp(QApplication& qt) {
    io_thread_ = std::thread([this] { io_.run(); });
    context_ = std::make_shared<AppContext>(AppContext{make_qt_ui_executor(&qt), background_, &sink_});
    store_ = Store::create(context_->ui, background_, host_only_sources(io_));
    RootHooks hooks;
    hooks.setup_done = [] { return true; };
    hooks.make_screen = [this](const viewer::Target& target) -> std::unique_ptr<OpenScreen> {
      return make_remote_view(viewer::viewer_spawn(*rt_, target), context_->ui, background_, window_);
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
  ~TermApp() {
    delete window_;
    background_->stop_and_join();
    rt_.reset();
    guard_.reset();
    io_.stop();
    io_thread_.join();
  }
  MainWindow& window() { return *window_; }
  remote::RemoteView& view() {
    return dynamic_cast<QtOpenScreen&>(const_cast<OpenScreen&>(root_->root().screen(0))).view();
  }
  bool live() { return root_->root().screen_count() == 1 && view().live(); }
  RemoteTerm* term() { return window_->findChild<RemoteTerm*>(QStringLiteral("remote-term-screen")); }

 private:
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
};

std::string drawn(RemoteTerm* term) {
  std::string out;
  if (term == nullptr) return out;
  for (const QString& line : term->drawn_lines()) out += line.trimmed().toStdString() + "\n";
  return out;
}

// A line of the pane that reads exactly `text` once trimmed.
bool shows_line(RemoteTerm* term, const std::string& text) {
  if (term == nullptr) return false;
  for (const QString& line : term->drawn_lines())
    if (line.trimmed().toStdString() == text) return true;
  return false;
}

// The first line that starts with `prefix`, without it; empty when none.
std::string line_after(RemoteTerm* term, const std::string& prefix) {
  if (term == nullptr) return {};
  for (const QString& line : term->drawn_lines()) {
    const std::string text = line.trimmed().toStdString();
    if (text.starts_with(prefix)) return text.substr(prefix.size());
  }
  return {};
}

void type(RemoteTerm* term, const std::string& line) {
  QTest::keyClicks(term, QString::fromStdString(line));
  QTest::keyClick(term, Qt::Key_Return);
}

bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  // A zombie counts as gone: it runs nothing.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = all.rfind(')');
  return close != std::string::npos && all.size() > close + 2 && all[close + 2] == 'Z';
}

TEST(RemoteTermHost, AShellThereTypedIntoColouredResizedInterruptedClosedAndEnded) {
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  testing::TempDir home;
  testing::ScopedEnv display("DISPLAY", x.display());
  testing::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  testing::ScopedEnv mute("QUELT_VIEWER_MUTE", "1");
  testing::ScopedEnv no_panels("QUELT_APP_PANELS", std::nullopt);
  // The shell runs in a home of its own: no profile of this machine's.
  viewer::Host host({"HOME=" + home.path().string(), "SHELL=/bin/bash", "ENV=", "BASH_ENV="});
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  host.start();
  testing::ScopedEnv connect("QUELT_APP_CONNECT", host.address());
  testing::ScopedEnv token("QUELT_APP_TOKEN", viewer::kToken);

  static int argc = 1;
  static char name[] = "quelt-remote-term-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  {
    TermApp app(qt);
    ASSERT_TRUE(pump_until([&] { return app.window().isVisible() && app.live(); })) << host.log();
    remote::RemoteView& view = app.view();
    view.set_keys_wanted(false);  // the window's own key events, as the pane gets them

    // Opened by the toolbar's button: the pane takes the keyboard and the
    // shell's prompt shows.
    auto* button = app.window().findChild<QPushButton*>(QStringLiteral("remote-term"));
    ASSERT_TRUE(button);
    ASSERT_TRUE(pump_until([&] { return button->isVisible(); })) << "shown to an owner who may open a terminal";
    button->click();
    ASSERT_TRUE(pump_until([&] { return app.term() != nullptr; }));
    EXPECT_TRUE(pump_until([&] { return app.term()->hasFocus(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(pump_until([&] { return view.term()->open() && !drawn(app.term()).empty(); }));
    ASSERT_TRUE(pump_until([&] { return drawn(app.term()).find_first_not_of("\n") != std::string::npos; }))
        << host.log();

    // A command typed, its output rows, and red in the X server's picture.
    type(app.term(), "printf '\\033[31mred\\033[0m\\n'; echo hi");
    ASSERT_TRUE(pump_until([&] { return shows_line(app.term(), "hi") && shows_line(app.term(), "red"); }))
        << drawn(app.term());
    pump_until([] { return false; }, std::chrono::milliseconds(500));
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(app.window().winId()).toImage();
    const QRect area(app.term()->mapTo(&app.window(), QPoint(0, 0)), app.term()->size());
    int red = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        if (std::abs(c.red() - 0xcd) <= 2 && std::abs(c.green() - 0x31) <= 2 && std::abs(c.blue() - 0x31) <= 2) ++red;
      }
    EXPECT_GT(red, 3) << "no pixel of #cd3131 in the pane";

    // A narrower window: "resize" with the new columns, as `stty size` says.
    const uint16_t cols = view.term()->cols();
    app.window().resize(800, 680);
    ASSERT_TRUE(pump_until([&] { return view.term()->cols() != cols; }));
    const uint16_t narrower = view.term()->cols();
    EXPECT_LT(narrower, cols);
    type(app.term(), "stty size | sed 's/^/size=/'");
    const std::string want = std::to_string(view.term()->rows()) + " " + std::to_string(narrower);
    EXPECT_TRUE(pump_until([&] { return line_after(app.term(), "size=") == want; })) << drawn(app.term());

    // Ctrl+C ends a long command: the next one runs long before it would.
    type(app.term(), "sleep 100");
    pump_until([] { return false; }, std::chrono::seconds(1));
    QTest::keyClick(app.term(), Qt::Key_C, Qt::ControlModifier);
    type(app.term(), "echo after-$((6*7))");
    EXPECT_TRUE(pump_until([&] { return shows_line(app.term(), "after-42"); }, std::chrono::seconds(30)))
        << drawn(app.term());

    // A full-screen program's alternate screen, and back.
    type(app.term(), "printf '\\033[?1049h\\033[Hfull-screen'");
    EXPECT_TRUE(pump_until([&] {
      return view.term()->screen().alt_screen() && drawn(app.term()).starts_with("full-screen");
    })) << drawn(app.term());
    type(app.term(), "printf '\\033[?1049l'");
    EXPECT_TRUE(pump_until([&] { return !view.term()->screen().alt_screen() && shows_line(app.term(), "after-42"); }))
        << drawn(app.term());

    // Closing the pane ends the shell on the host.
    type(app.term(), "echo pid=$$");
    ASSERT_TRUE(pump_until([&] { return !line_after(app.term(), "pid=").empty(); })) << drawn(app.term());
    const pid_t shell = std::stoi(line_after(app.term(), "pid="));
    ASSERT_GT(shell, 1);
    EXPECT_FALSE(process_gone(shell));
    button->click();
    EXPECT_TRUE(pump_until([&] { return app.term() == nullptr; }));
    EXPECT_TRUE(pump_until([&] { return process_gone(shell); }, std::chrono::seconds(20))) << "shell " << shell;

    // Opened again: a new shell, whose exit code shows.
    view.toggle_terminal();
    ASSERT_TRUE(pump_until([&] { return app.term() && view.term()->open() && !drawn(app.term()).empty(); }));
    pump_until([&] { return drawn(app.term()).find_first_not_of("\n") != std::string::npos; });
    type(app.term(), "exit 3");
    EXPECT_TRUE(pump_until([&] { return shows_line(app.term(), "The shell ended (3)."); })) << drawn(app.term());
    EXPECT_FALSE(view.term()->open());
  }
  host.stop();
}

}  // namespace
}  // namespace quelt::app::qt
