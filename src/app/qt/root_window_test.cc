// The window's frame offscreen, found by objectName: the sidebar's entries
// and badges from a Store of fixtures, its clicks, the page column's width
// at a larger text size, and inputs that keep their text across changes.
#include "app/qt/root_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/qt/page_view.h"
#include "app/qt/sidebar_view.h"
#include "app/qt/window_rig_testing.h"

namespace quelt::app::qt {
namespace {

struct Frame : WindowRig {
  explicit Frame(float rem = 14, StartOptions start = {}) {
    world.refusal = std::nullopt;
    RootHooks hooks;
    hooks.setup_done = [] { return true; };
    auto ops = std::make_shared<JobOps>();
    ops->send_chat = [](std::string_view) -> Result<std::string> { return std::string("Sent."); };
    open(ops, hooks, std::move(start), rem);
    // A page with an input, as the Connected page will have.
    root->root().set_page_builder(0, [](const QueltApp& app, const HostSnapshot& s) {
      Page p = page_frame("Home", std::to_string(s.viewers.size()) + " viewing");
      const TextInput* chat = app.input("chat-input");
      p.sections.push_back(card({plain_row({text_input(chat->id, chat->text, chat->placeholder)})}));
      return p;
    });
    root->restyle(Mode::light, rem);
    settle();
  }
};

TEST(RootFrame, TheSidebarsEntriesAndBadges) {
  Frame f;
  EXPECT_EQ(f.find<QLabel>("state-word")->text(), QStringLiteral("Checking\u2026"));
  HostSnapshot s;
  s.status = Status{};
  s.launcher_installed = true;
  s.viewers = {ViewerRow{1, "a"}, ViewerRow{2, "b"}};
  s.pending = {PendingRow{3, "c"}};
  s.messages = {ChatLine{1, "a", false, "hi"}, ChatLine{2, "me", true, "yo"}, ChatLine{3, "b", false, "ok"}};
  s.questions = {QuestionRow{7, false, false, "May I?", {}}};
  f.snapshot(s);
  EXPECT_EQ(f.find<QLabel>("state-word")->text(), QStringLiteral("In use"));
  for (const char* id : {"nav-Home", "nav-Connected", "nav-Invite", "nav-Machines", "nav-AI agents", "nav-Settings"})
    EXPECT_TRUE(f.find(id)) << id;
  auto* connected = f.find("nav-Connected");
  ASSERT_TRUE(connected);
  auto* badge = connected->findChild<QLabel*>(QStringLiteral("badge"));
  ASSERT_TRUE(badge);
  EXPECT_EQ(badge->text(), QStringLiteral("5"));
  EXPECT_EQ(f.find("nav-AI agents")->findChild<QLabel*>(QStringLiteral("badge"))->text(), QStringLiteral("1"));
  EXPECT_FALSE(f.find("nav-Home")->findChild<QLabel*>(QStringLiteral("badge")));
  EXPECT_TRUE(f.find("nav-Home")->property("quelt-highlighted").toBool());
  EXPECT_FALSE(f.find("screens-heading")) << "no computer is open";
  // The Store's first update check is under way, then done.
  EXPECT_EQ(f.find<QPushButton>("check-updates")->text(), QStringLiteral("Checking…"));
  EXPECT_FALSE(f.find<QPushButton>("check-updates")->isEnabled());
  f.world.drain();
  f.settle();
  EXPECT_EQ(f.find<QPushButton>("check-updates")->text(), QStringLiteral("Check for updates"));
  EXPECT_TRUE(f.find<QPushButton>("check-updates")->isEnabled());
  EXPECT_EQ(f.find("sidebar")->width(), 216);

  // A click on an entry selects its page; the sidebar lights it.
  QTest::mouseClick(f.find("nav-Settings"), Qt::LeftButton);
  f.settle();
  EXPECT_EQ(f.root->root().page(), 6);
  EXPECT_TRUE(f.find("nav-Settings")->property("quelt-highlighted").toBool());
  EXPECT_FALSE(f.find("nav-Home")->property("quelt-highlighted").toBool());
  EXPECT_EQ(f.find<QLabel>("page-title")->text(), QStringLiteral("Settings"));
}

TEST(RootFrame, ThePageColumnFollowsTheTextSize) {
  Frame big(18);
  QWidget* column = big.find("page-column");
  ASSERT_TRUE(column);
  EXPECT_NEAR(column->maximumWidth(), 977, 1);
  EXPECT_EQ(big.find("sidebar")->width(), 278);  // 15.4286 rem
  Frame usual(14);
  EXPECT_EQ(usual.find("page-column")->maximumWidth(), 760);
}

TEST(RootFrame, InputsKeepTheirTextAcrossStoreChanges) {
  Frame f;
  auto* chat = f.find<QLineEdit>("chat-input");
  ASSERT_TRUE(chat);
  chat->setFocus();
  QTest::keyClicks(chat, "half a thought");
  EXPECT_EQ(f.root->root().input("chat-input")->text, "half a thought");
  for (size_t n = 1; n <= 3; ++n) {
    HostSnapshot s;
    s.launcher_installed = true;
    s.viewers.resize(n);
    f.snapshot(s);
    EXPECT_EQ(f.find<QLabel>("page-description")->text(), QString::number(n) + QStringLiteral(" viewing"));
    EXPECT_EQ(f.find<QLineEdit>("chat-input"), chat) << "the same widget";
    EXPECT_EQ(chat->text(), QStringLiteral("half a thought"));
  }
  // Enter sends it: the input is emptied on screen and in the root view.
  QTest::keyClick(chat, Qt::Key_Return);
  f.settle();
  EXPECT_EQ(chat->text(), QString());
  EXPECT_EQ(f.root->root().input("chat-input")->text, "");
  f.world.drain();
  ASSERT_EQ(f.notices.notices.size(), 1u);
  EXPECT_EQ(f.notices.notices[0].text, "Sent.");
}

TEST(RootFrame, TheWizardCoversEverything) {
  Frame f(14, StartOptions{"setup-service", std::nullopt});
  f.settle();
  EXPECT_TRUE(f.find("setup") && f.find("setup")->isVisible());
  EXPECT_FALSE(f.find("sidebar")->isVisible());
  EXPECT_FALSE(f.window->page().isVisible());
}

}  // namespace
}  // namespace quelt::app::qt
