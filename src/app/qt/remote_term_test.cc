// The terminal pane offscreen: what it draws, the fit at its size, keys
// with the app's shortcuts beside it, focus on click, and the pane in a
// remote view made and dropped by the view's toggle.
#include "app/qt/remote_term.h"

#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include "app/fake_executor.h"
#include "app/qt/remote_view.h"
#include "app/qt/test_app.h"
#include "app/remote/remote_view.h"
#include "app/remote/sent_testing.h"
#include "app/remote/term_view.h"
#include "base/base64.h"
#include "json/record.h"
#include "messages/client_msg.h"
#include "testing/temp_dir.h"

namespace quelt::app::qt {
namespace {

using json = nlohmann::ordered_json;

struct Pane {
  QApplication& qt = offscreen_app();
  std::vector<json> sent;
  std::string clipboard;
  std::shared_ptr<remote::TermView> view = std::make_shared<remote::TermView>(
      [this](messages::ClientTerm m) {
        sent.push_back(json::parse(quelt::json::to_json(messages::ClientMsg(std::move(m)))));
      },
      [this] { return clipboard; });
  QMainWindow window;
  QLineEdit* other = new QLineEdit;
  RemoteTerm* term = nullptr;
  int quits = 0;

  Pane() {
    auto* central = new QWidget;
    auto* column = new QVBoxLayout(central);
    column->addWidget(other);
    term = new RemoteTerm(view, central);
    term->setFixedSize(800, 299);
    column->addWidget(term);
    window.setCentralWidget(central);
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &window);
    quit->setContext(Qt::ApplicationShortcut);
    QObject::connect(quit, &QShortcut::activated, [this] { ++quits; });
    window.show();
    window.activateWindow();
    (void)QTest::qWaitForWindowActive(&window);
  }
  void paint() { (void)term->grab(); }
  void output(std::string_view bytes) { view->on_host_message(messages::term::Output{base64::encode(bytes), 0}); }
  std::vector<std::string> inputs() {
    std::vector<std::string> out;
    for (const json& m : std::exchange(sent, {}))
      if (m["op"] == "input") out.push_back(base64::decode_canonical(m["data"].get<std::string>()).value_or("?"));
    return out;
  }
};

TEST(RemoteTermWidget, TheFontsAdvanceIsTheFitsCell) {
  offscreen_app();
  const QFontMetricsF metrics(RemoteTerm::font_for_grid());
  EXPECT_TRUE(QFontInfo(RemoteTerm::font_for_grid()).fixedPitch());
  // Qt rounds the advance to 1/64 px (7.8125); each run starts on its own
  // column, so within a run of 100 cells the text strays under 2 px.
  EXPECT_NEAR(metrics.horizontalAdvance(QStringLiteral("M")), remote::kTermCellWidth, 0.02);
  EXPECT_NEAR(metrics.horizontalAdvance(QString(100, QChar('x'))), 100 * remote::kTermCellWidth, 2);
  EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("W")), metrics.horizontalAdvance(QStringLiteral("i")));
}

TEST(RemoteTermWidget, TheFirstPaintOpensAtItsSizeAndDrawsEveryRow) {
  Pane p;
  EXPECT_EQ(p.term->objectName(), "remote-term-screen");
  p.paint();
  ASSERT_EQ(p.sent.size(), 1u);
  EXPECT_EQ(p.sent[0].dump(), R"({"t":"term","op":"open","cols":100,"rows":16,"shell":0})");
  p.sent.clear();
  p.output("$ echo hi\r\nhi\r\n$ ");
  p.paint();
  const QStringList lines = p.term->drawn_lines();
  ASSERT_EQ(lines.size(), 16);
  EXPECT_EQ(lines[0].trimmed(), "$ echo hi");
  EXPECT_EQ(lines[1].trimmed(), "hi");
  EXPECT_TRUE(p.sent.empty());  // the same size sends nothing
  p.term->setFixedSize(656, 420);
  p.paint();
  ASSERT_EQ(p.sent.size(), 1u);
  EXPECT_EQ(p.sent[0].dump(), R"({"t":"term","op":"resize","cols":81,"rows":24})");
  EXPECT_EQ(p.term->drawn_lines().size(), 24);
}

TEST(RemoteTermWidget, TheStatusLineOnceTheShellEnded) {
  struct Row {
    std::optional<int32_t> exit;
    const char* line;
  };
  const Row rows[] = {
      {0, "The shell ended (0)."},
      {-1, "The shell ended (-1)."},
      {std::nullopt, "The shell ended."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    Pane p;
    p.paint();
    EXPECT_EQ(p.term->drawn_lines().size(), 16);  // running: rows only
    p.view->on_host_message(messages::term::Exit{r.exit, 0});
    p.paint();
    const QStringList lines = p.term->drawn_lines();
    ASSERT_EQ(lines.size(), 17);
    EXPECT_EQ(lines.back(), r.line);
  }
}

TEST(RemoteTermWidget, AClickFocusesTheTerminalOnce) {
  Pane p;
  p.other->setFocus();
  ASSERT_TRUE(p.other->hasFocus());
  int focus_ins = 0;
  struct Counter : QObject {
    int* n;
    explicit Counter(int* count) : n(count) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::FocusIn) ++*n;
      return false;
    }
  } counter(&focus_ins);
  p.term->installEventFilter(&counter);
  QTest::mouseClick(p.term, Qt::LeftButton);
  EXPECT_TRUE(p.term->hasFocus());
  QTest::mouseClick(p.term, Qt::LeftButton);
  EXPECT_TRUE(p.term->hasFocus());
  EXPECT_EQ(focus_ins, 1);
  p.term->removeEventFilter(&counter);
}

TEST(RemoteTermWidget, KeysGoToTheShellAndCtrlShiftToTheApp) {
  Pane p;
  p.paint();
  p.sent.clear();
  p.term->setFocus();
  QTest::keyClick(p.term, Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(p.term, Qt::Key_Q, Qt::ControlModifier);  // the shell's, not the app's Quit
  QTest::keyClick(p.term, Qt::Key_Up);
  QTest::keyClick(p.term, Qt::Key_Tab);
  QTest::keyClick(p.term, Qt::Key_Backtab, Qt::ShiftModifier);
  QTest::keyClick(p.term, Qt::Key_X, Qt::AltModifier);
  QTest::keyClick(p.term, Qt::Key_1, Qt::ControlModifier);
  EXPECT_EQ(p.inputs(), (std::vector<std::string>{"\x03", "\x11", "\x1b[A", "\t", "\x1b[Z", "\x1bx"}));
  EXPECT_EQ(p.quits, 0);
  EXPECT_TRUE(p.term->hasFocus());  // Tab stayed in the terminal
  QTest::keyClick(p.term, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(p.quits, 1);
  EXPECT_TRUE(p.inputs().empty());
  // What an input method commits goes as typed; its preedit doesn't.
  QInputMethodEvent composing(QStringLiteral("e"), {});
  QApplication::sendEvent(p.term, &composing);
  QInputMethodEvent committed;
  committed.setCommitString(QStringLiteral("\u00e9"));
  QApplication::sendEvent(p.term, &committed);
  EXPECT_EQ(p.inputs(), std::vector<std::string>{"\xc3\xa9"});
  p.clipboard = "echo a\nls\r\n";
  QTest::keyClick(p.term, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(p.inputs(), std::vector<std::string>{"echo a\rls\r"});
}

TEST(RemoteTermWidget, TheViewsToggleMakesAndDropsThePane) {
  QApplication& qt = offscreen_app();
  (void)qt;
  testing::TempDir dir;
  testing::ScopedEnv config{"QUELT_CONFIG_DIR", (dir.path() / "cfg").string()};
  testing::ScopedEnv no_session{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  testing::ScopedEnv no_display{"DISPLAY", std::nullopt};
  testing::ScopedEnv no_panels{"QUELT_APP_PANELS", std::nullopt};
  auto ui = std::make_shared<FakeUi>();
  auto background = std::make_shared<FakeBackground>();
  auto shared = std::make_shared<viewer::ViewerShared>();
  auto queue = std::make_shared<viewer::CommandQueue>();
  QMainWindow window;
  viewer::Target t;
  t.name = "desk";
  t.address = "desk.lan:8443";
  auto open = make_remote_view(viewer::Viewer(t, shared, queue), ui, background, &window);
  window.setCentralWidget(open->widget());
  window.resize(960, 600);
  window.show();
  shared->link_state.set(viewer::LinkLive{});
  ui->run_ready();
  QApplication::processEvents();
  queue->take_all();
  auto messages = [&] { return remote::sent_controls(*queue); };

  EXPECT_FALSE(window.findChild<RemoteTerm*>("remote-term-screen"));
  open->view().toggle_terminal();
  auto* term = window.findChild<RemoteTerm*>("remote-term-screen");
  ASSERT_TRUE(term);
  auto* pane = window.findChild<QWidget*>("remote-term-pane");
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->height(), 300);
  QApplication::processEvents();
  (void)window.grab();  // laid out and painted: the shell opens at the pane's size
  const auto opened = messages();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["op"], "open");
  EXPECT_EQ(opened[0]["rows"], 16);
  // Under the screen, across its width.
  auto* screen = window.findChild<QWidget*>("remote-screen");
  ASSERT_TRUE(screen);
  EXPECT_GE(pane->mapTo(&window, QPoint(0, 0)).y(), screen->mapTo(&window, QPoint(0, screen->height())).y());
  EXPECT_EQ(pane->width(), screen->width());

  // The host's output through the view's own drain reaches the pane.
  shared->events.push(
      messages::ServerMsg(messages::ServerTerm(messages::term::Output{base64::encode("from the host"), 0})));
  open->view().on_viewer_changed();
  (void)window.grab();
  ASSERT_FALSE(term->drawn_lines().isEmpty());
  EXPECT_EQ(term->drawn_lines()[0].trimmed(), "from the host");

  open->view().toggle_terminal();
  QApplication::processEvents();
  EXPECT_FALSE(window.findChild<RemoteTerm*>("remote-term-screen"));
  EXPECT_EQ(messages(), std::vector<json>{json::parse(R"({"t":"term","op":"close"})")});
  open.reset();
}

}  // namespace
}  // namespace quelt::app::qt
