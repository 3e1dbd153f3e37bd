// The support window drawn offscreen from the view's state, read back by
// objectName: the four states, with and without a code, and the clicks.
#include "app/qt/support_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/qt/test_app.h"
#include "app/qt/theme.h"

namespace quelt::app::qt {
namespace {

struct Rig {
  QApplication& app = offscreen_app();
  std::vector<std::string> clicks;
  int leaves = 0;
  SupportWindow window{[this](std::string_view id) { clicks.emplace_back(id); }, [this] { ++leaves; }};

  Rig() { window.set_look(Mode::light, 14); }
  void show(const SupportViewState& state) {
    window.render(support_screen(state));
    window.show();
    QApplication::processEvents();
  }
  template <class T = QWidget>
  T* find(const std::string& name) const {
    return window.findChild<T*>(QString::fromStdString(name));
  }
  QString text(const std::string& name) const {
    auto* label = find<QLabel>(name);
    return label != nullptr ? label->text() : QStringLiteral("<none>");
  }
  bool shown(const std::string& name) const {
    auto* w = find(name);
    return w != nullptr && w->isVisibleTo(&window);
  }
  // The list card's rows in order, by objectName.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    auto* card = find<QWidget>("support-list")->findChild<QWidget*>(QStringLiteral("card"));
    if (card == nullptr) return out;
    for (QObject* child : card->children()) {
      auto* w = qobject_cast<QWidget*>(child);
      if (w != nullptr && w->objectName() != QLatin1String("hairline")) out.push_back(w->objectName().toStdString());
    }
    return out;
  }
};

SupportViewState with_code(bool code) {
  SupportViewState s;
  s.link = "https://svc.example/app/#r=K&l=T";
  s.site = "svc.example";
  if (code) s.code = "123 456";
  return s;
}

TEST(SupportWindowRender, StartingShowsOnlyStartingEvenWithRequestsPending) {
  Rig rig;
  SupportViewState s = with_code(true);
  s.seen.pending = {{7, "Ann"}};
  s.seen.helpers = {"Bob"};
  rig.show(s);
  EXPECT_EQ(rig.rows(), (std::vector<std::string>{"starting"}));
  EXPECT_EQ(rig.find("support-list")->findChild<QLabel*>(QStringLiteral("note"))->text(), QStringLiteral("Starting…"));
  EXPECT_EQ(rig.find<QPushButton>("allow-7"), nullptr);
  EXPECT_EQ(rig.text("support-title"), QStringLiteral("You're being helped")) << "the title follows the helpers";
}

TEST(SupportWindowRender, WaitingWithTheMissingPermissionsFirst) {
  Rig rig;
  SupportViewState s = with_code(true);
  s.seen.live = true;
  rig.show(s);
  EXPECT_EQ(rig.rows(), (std::vector<std::string>{"screen-missing", "input-missing", "waiting"}));
  EXPECT_EQ(rig.text("support-title"), QStringLiteral("Get help with this computer"));
  EXPECT_EQ(rig.text("support-subtitle"),
            QStringLiteral("Read the code to the person helping you (they type it at svc.example/help), or send "
                           "them the link."));
  s.seen.screen_ok = s.seen.input_ok = true;
  rig.show(s);
  EXPECT_EQ(rig.rows(), (std::vector<std::string>{"waiting"}));
}

TEST(SupportWindowRender, AskedRowsInTheHostsOrderEachBoundToItsId) {
  Rig rig;
  SupportViewState s = with_code(true);
  s.seen.live = s.seen.screen_ok = s.seen.input_ok = true;
  s.seen.pending = {{9, "Chrome on Linux"}, {7, "Firefox on Linux"}};
  rig.show(s);
  EXPECT_EQ(rig.rows(), (std::vector<std::string>{"request-9", "request-7"}));
  EXPECT_EQ(rig.find("request-7")->findChild<QLabel*>(QStringLiteral("title"))->text(),
            QStringLiteral("Firefox on Linux"));
  EXPECT_EQ(rig.find<QPushButton>("deny-9")->text(), QStringLiteral("Don't allow"));
  QTest::mouseClick(rig.find<QPushButton>("allow-7"), Qt::LeftButton);
  QTest::mouseClick(rig.find<QPushButton>("deny-9"), Qt::LeftButton);
  EXPECT_EQ(rig.clicks, (std::vector<std::string>{"allow-7", "deny-9"}));
  EXPECT_EQ(rig.text("support-title"), QStringLiteral("Get help with this computer"));
}

TEST(SupportWindowRender, BeingHelpedEachHelperWithItsEnd) {
  Rig rig;
  SupportViewState s = with_code(true);
  s.seen.live = s.seen.screen_ok = s.seen.input_ok = true;
  s.seen.helpers = {"Chrome on Linux", "Epiphany on Linux"};
  rig.show(s);
  EXPECT_EQ(rig.text("support-title"), QStringLiteral("You're being helped"));
  // Not the asking's words any more.
  EXPECT_EQ(rig.text("support-subtitle"),
            QStringLiteral("They see this screen while they help. End it here whenever you like."));
  EXPECT_EQ(rig.rows(), (std::vector<std::string>{"helper-0", "helper-1"}));
  EXPECT_EQ(rig.find("helper-1")->findChild<QLabel*>(QStringLiteral("description"))->text(),
            QStringLiteral("Helping you now"));
  QTest::mouseClick(rig.find<QPushButton>("end-1"), Qt::LeftButton);
  EXPECT_EQ(rig.clicks, (std::vector<std::string>{"end-1"}));
}

TEST(SupportWindowRender, TheCodeCardWithAndWithoutACode) {
  Rig rig;
  rig.show(with_code(true));
  EXPECT_EQ(rig.text("card-label"), QStringLiteral("YOUR CODE"));
  EXPECT_EQ(rig.text("card-value"), QStringLiteral("123 456"));
  const QFont big = rig.find<QLabel>("card-value")->font();
  EXPECT_EQ(big.pixelSize(), 40);
  EXPECT_EQ(big.family(), QString::fromLatin1(kMonoFamily));
  EXPECT_TRUE(rig.shown("copy-code"));
  EXPECT_TRUE(rig.shown("copy-link"));
  EXPECT_TRUE(rig.shown("new-code"));

  rig.show(with_code(false));
  EXPECT_EQ(rig.text("card-label"), QStringLiteral("YOUR LINK"));
  EXPECT_EQ(rig.text("card-value"), QStringLiteral("https://svc.example/app/#r=K&l=T"));
  EXPECT_EQ(rig.find<QLabel>("card-value")->font().pixelSize(), 11) << "0.75 rem of 14 px";
  EXPECT_FALSE(rig.shown("copy-code"));
  EXPECT_TRUE(rig.shown("copy-link"));
  EXPECT_TRUE(rig.shown("new-code"));
  for (const char* id : {"copy-link", "new-code", "stop"}) QTest::mouseClick(rig.find<QPushButton>(id), Qt::LeftButton);
  EXPECT_EQ(rig.clicks, (std::vector<std::string>{"copy-link", "new-code", "stop"}));
  EXPECT_EQ(rig.find<QPushButton>("stop")->text(), QStringLiteral("Stop sharing"));
  EXPECT_EQ(rig.text("footnote"), QStringLiteral("Stopping ends the session and removes everything it used."));
}

TEST(SupportWindowRender, WithoutACodeItSaysWhyAndToSendTheLink) {
  Rig rig;
  SupportViewState s = with_code(false);
  s.seen.live = true;
  s.seen.screen_ok = s.seen.input_ok = true;
  s.no_code = "reach the support server: Couldn't connect to server";
  rig.show(s);
  EXPECT_EQ(rig.rows(), (std::vector<std::string>{"no-code", "waiting"}));
  const auto* why = rig.find("no-code")->findChild<QLabel*>(QStringLiteral("description"));
  ASSERT_NE(why, nullptr);
  EXPECT_EQ(why->text(), QStringLiteral("The support service gave none (reach the support server: Couldn't connect to "
                                        "server). Send the link instead, or try New code in a moment."));
  EXPECT_EQ(rig.text("support-subtitle"), QStringLiteral("Send the link to the person helping you."));
  s.code = "123 456";
  rig.show(s);
  EXPECT_EQ(rig.rows(), (std::vector<std::string>{"waiting"})) << "a code, once given, says nothing of a reason";
}

TEST(SupportWindowRender, ClosingAndCtrlQLeave) {
  Rig rig;
  rig.show(with_code(true));
  EXPECT_EQ(rig.window.size(), QSize(480, 640));
  EXPECT_EQ(rig.window.minimumSize(), QSize(420, 560));
  rig.window.close();
  EXPECT_EQ(rig.leaves, 1);
  rig.window.show();
  QApplication::processEvents();
  QTest::keyClick(&rig.window, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(rig.leaves, 2) << "each way reaches the one way out, which counts only the first";
}

}  // namespace
}  // namespace quelt::app::qt
