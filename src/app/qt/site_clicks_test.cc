// Clicks on the real widgets, offscreen, found by objectName, reaching the
// page's table as the window routes them: a button, a switch, a chip and an
// input's Enter on the settings page, and the chat's Enter, a chip and a
// button on the Connected and Invite pages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include "app/activity_site.h"
#include "app/qt/window_rig_testing.h"
#include "app/start_options.h"

namespace quelt::app::qt {
namespace {

// Its background's work runs as it settles: the clicks' jobs reach the ops.
struct Sites : WindowRig {
  std::vector<std::string> log;

  Sites() {
    auto ops = std::make_shared<JobOps>();
    ops->send_chat = [this](std::string_view text) -> Result<std::string> {
      log.push_back("chat " + std::string(text));
      return std::string("Sent.");
    };
    ops->setting_set = [this](std::string_view key, std::string_view value) -> Result<std::string> {
      log.push_back("set " + std::string(key) + "=" + std::string(value));
      return std::string();
    };
    ops->change_setting = [this](std::string_view key, std::string_view value) -> Result<void> {
      log.push_back("change " + std::string(key) + "=" + std::string(value));
      return {};
    };
    ops->shell_open = [this](std::string_view address) { log.push_back("open " + std::string(address)); };
    ops->disconnect = [this](std::optional<uint64_t>) -> Result<std::string> {
      log.push_back("disconnect all");
      return std::string();
    };
    RootHooks hooks;
    hooks.setup_done = [] { return true; };
    hooks.commit_setting = [this](std::string_view key, std::string_view text) {
      log.push_back("commit " + std::string(key) + "=" + std::string(text));
    };
    // As the app routes them: the pages' sites first, then the root view.
    open(ops, hooks);
    HostSnapshot s;
    s.status = Status{};
    s.viewers = {ViewerRow{1, "Ann"}, ViewerRow{2, "Bo"}};
    // What the Store's loops read, too.
    world.snapshot = s;
    store->apply_host_state(s);
    settle();
  }
  void settle() {
    for (int i = 0; i < 3; ++i) {
      world.drain();
      pump();
    }
  }
  void show(uint8_t page) {
    root->root().select_page(page);
    settle();
  }
  std::vector<std::string> taken() {
    settle();
    return std::exchange(log, {});
  }
};

TEST(SiteClicks, EachKindOfControlReachesItsEntry) {
  Sites w;
  w.show(6);
  ASSERT_NE(w.find<QAbstractButton>("privacy"), nullptr);
  QTest::mouseClick(w.find<QAbstractButton>("privacy"), Qt::LeftButton);
  EXPECT_EQ(w.taken(), std::vector<std::string>{"set privacy=on"}) << "a switch";
  QTest::mouseClick(w.find<QAbstractButton>("ask/2"), Qt::LeftButton);
  EXPECT_EQ(w.taken(), (std::vector<std::string>{"change ask-guests=on", "change ask-everyone=on"})) << "a chip";
  QTest::mouseClick(w.find<QAbstractButton>("ask/0"), Qt::LeftButton);
  EXPECT_EQ(w.taken(), std::vector<std::string>{}) << "the selected chip";
  QTest::mouseClick(w.find<QAbstractButton>("troubleshoot"), Qt::LeftButton);
  w.settle();
  ASSERT_NE(w.find<QAbstractButton>("docs"), nullptr);
  QTest::mouseClick(w.find<QAbstractButton>("docs"), Qt::LeftButton);
  EXPECT_EQ(w.taken(), std::vector<std::string>{"open https://quelt.example.net/docs"}) << "a button";
  auto* name = w.find<QLineEdit>("setting-name");
  ASSERT_NE(name, nullptr);
  name->setFocus();
  QTest::keyClicks(name, QStringLiteral("desk"));
  EXPECT_EQ(w.taken(), std::vector<std::string>{}) << "not per keystroke";
  QTest::keyClick(name, Qt::Key_Return);
  EXPECT_EQ(w.taken(), std::vector<std::string>{"commit name=desk"}) << "an input's Enter";

  w.show(kConnectedPage);
  auto* chat = w.find<QLineEdit>("chat-input");
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(chat->isEnabled());
  chat->setFocus();
  QTest::keyClicks(chat, QStringLiteral("hi there"));
  QTest::keyClick(chat, Qt::Key_Return);
  EXPECT_EQ(w.taken(), std::vector<std::string>{"chat hi there"});
  EXPECT_EQ(w.find<QLineEdit>("chat-input")->text(), QString());
  QTest::keyClicks(w.find<QLineEdit>("chat-input"), QStringLiteral("by the button"));
  QTest::mouseClick(w.find<QAbstractButton>("send"), Qt::LeftButton);
  EXPECT_EQ(w.taken(), std::vector<std::string>{"chat by the button"});
  EXPECT_EQ(w.find<QLineEdit>("chat-input")->text(), QString()) << "emptied on screen too";
  QTest::mouseClick(w.find<QAbstractButton>("end-all"), Qt::LeftButton);
  EXPECT_EQ(w.taken(), std::vector<std::string>{"disconnect all"});

  w.show(2);
  QTest::mouseClick(w.find<QAbstractButton>("grant/4"), Qt::LeftButton);
  w.settle();
  EXPECT_EQ(w.wiring->sites().activity().form().duration, 4u) << "30 days";
}

// A switch whose click asks first shows the answer only once it is given:
// while "Turn off Quelt?" waits, Quelt is still drawn on.
TEST(SiteClicks, TheOnSwitchStaysOnWhileItsQuestionWaits) {
  Sites w;
  w.show(6);
  auto* on = w.find<QAbstractButton>("quelt-on");
  ASSERT_NE(on, nullptr);
  ASSERT_TRUE(on->isChecked());
  QTest::mouseClick(on, Qt::LeftButton);
  w.settle();
  QMessageBox* asked = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) asked = box;
  }
  ASSERT_NE(asked, nullptr) << "the question";
  EXPECT_EQ(asked->text(), QStringLiteral("Turn off Quelt?"));
  EXPECT_TRUE(w.find<QAbstractButton>("quelt-on")->isChecked()) << "still on while it waits";
  for (QAbstractButton* b : asked->buttons()) {
    if (b->text() == QStringLiteral("Cancel")) b->click();
  }
  w.settle();
  EXPECT_TRUE(w.find<QAbstractButton>("quelt-on")->isChecked());
  EXPECT_EQ(w.taken(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quelt::app::qt
