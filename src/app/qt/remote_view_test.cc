// The remote view's widgets offscreen, found by objectName, over a viewer
// of the test's own: clicks, wheel, keys, committed text, dropped files and
// the token field reach the command queue as the core says.
#include "app/qt/remote_view.h"

#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QSlider>
#include <QTest>
#include <QUrl>

#include "app/fake_executor.h"
#include "app/qt/test_app.h"
#include "app/qt/test_remote_rig.h"
#include "app/remote/remote_view.h"
#include "testing/temp_dir.h"

namespace quelt::app::qt {
namespace {

struct Screen : RemoteRig {
  Screen() {
    open_desk(960, 600);
    open->focus();
    shared->host.set_displays({viewer::RemoteDisplay{0, 1920, 1080}}, std::vector<messages::DisplayEntry>(1));
    shared->link_state.set(viewer::LinkLive{});
    settle();
  }
  ~Screen() {
    open.reset();
    settle();
  }
  void settle() {
    ui->run_ready();
    QApplication::processEvents();
  }
  QWidget* screen() const { return window.findChild<QWidget*>(QStringLiteral("remote-screen")); }
  std::vector<InputEvent> inputs() {
    std::vector<InputEvent> out;
    for (auto& c : queue->take_all())
      if (auto* i = std::get_if<viewer::command::Input>(&c)) out.push_back(i->event);
    return out;
  }
};

TEST(RemoteScreenWidget, BlackFocusableAndItsSizeAskedFor) {
  Screen s;
  QWidget* screen = s.screen();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->focusPolicy(), Qt::StrongFocus);
  const QImage shot = screen->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(Qt::black));
  // Painting handed the bounds over: one viewport for the screen's size.
  bool viewport = false;
  for (auto& c : s.queue->take_all())
    if (std::holds_alternative<viewer::command::Message>(c)) viewport = true;
  EXPECT_TRUE(viewport);
  EXPECT_EQ(s.window.findChild<QLineEdit*>(QStringLiteral("token-input"))->echoMode(), QLineEdit::Password);
  EXPECT_EQ(s.window.findChild<QSlider*>(QStringLiteral("volume-slider"))->value(), 100);
}

TEST(RemoteScreenWidget, ClicksWheelKeysAndText) {
  Screen s;
  QWidget* screen = s.screen();
  (void)s.inputs();
  const auto rects = s.open->view().layout();
  ASSERT_EQ(rects.size(), 1u);
  const QPoint at(static_cast<int>(rects[0].x + rects[0].w / 4), static_cast<int>(rects[0].y + rects[0].h / 2));
  QTest::mouseClick(screen, Qt::LeftButton, Qt::NoModifier, at);
  auto got = s.inputs();
  ASSERT_GE(got.size(), 4u);
  const auto& move = std::get<MouseMove>(got[0]);
  EXPECT_NEAR(move.x, (at.x() - rects[0].x) / rects[0].w, 1e-3);
  EXPECT_NEAR(move.y, (at.y() - rects[0].y) / rects[0].h, 1e-3);
  EXPECT_EQ(got[1], InputEvent(MouseDown{0}));
  EXPECT_EQ(got.back(), InputEvent(MouseUp{0}));
  QTest::mouseClick(screen, Qt::RightButton, Qt::NoModifier, at);
  EXPECT_EQ(s.inputs().back(), InputEvent(MouseUp{2}));

  QWheelEvent wheel(QPointF(at), screen->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(screen, &wheel);
  EXPECT_EQ(s.inputs(), std::vector<InputEvent>{(Scroll{0, 16})});

  QTest::keyClick(screen, Qt::Key_C, Qt::ControlModifier);
  // Ctrl goes down around the key (no welcome: no exchange, Control is 59).
  EXPECT_EQ(s.inputs(), (std::vector<InputEvent>{KeyDown{59}, KeyDown{8}, KeyUp{8}, KeyUp{59}}));
  QTest::keyClick(screen, Qt::Key_A);
  got = s.inputs();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<Text>(got[0]).view(), "a");
  // Input-method text: nothing while composing, the committed text after.
  QInputMethodEvent composing(QStringLiteral("\u00e9"), {});
  QApplication::sendEvent(screen, &composing);
  EXPECT_TRUE(s.inputs().empty());
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("\u00e9"));
  QApplication::sendEvent(screen, &commit);
  got = s.inputs();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<Text>(got[0]).view(), "\u00e9");
}

TEST(RemoteScreenWidget, DroppedFilesAndTheToken) {
  Screen s;
  QWidget* screen = s.screen();
  (void)s.queue->take_all();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/tmp/one"), QUrl::fromLocalFile("/tmp/two"), QUrl::fromLocalFile("/tmp/three")});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(screen, &enter);
  EXPECT_TRUE(s.open->view().drag_hover());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(screen, &drop);
  EXPECT_FALSE(s.open->view().drag_hover());
  std::vector<std::string> paths;
  for (auto& c : s.queue->take_all())
    if (auto* u = std::get_if<viewer::command::Upload>(&c)) paths.push_back(u->path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/tmp/one", "/tmp/two", "/tmp/three"}));

  std::vector<std::string> tokens;
  s.open->connect_with_token = [&](std::string t) { tokens.push_back(std::move(t)); };
  auto* token = s.window.findChild<QLineEdit*>(QStringLiteral("token-input"));
  token->setText(QStringLiteral("   "));
  QTest::keyClick(token, Qt::Key_Return);
  token->setText(QStringLiteral("  secret-token "));
  QTest::keyClick(token, Qt::Key_Return);
  EXPECT_EQ(tokens, std::vector<std::string>{"secret-token"});
}

}  // namespace
}  // namespace quelt::app::qt
