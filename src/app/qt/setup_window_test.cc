// The wizard in a window offscreen, its steps drawn by the page renderer and
// found by objectName: Welcome's cards clicked with the mouse, the Service
// page's texts and progress bar, and the Connect page's QR code and buttons
// from the link's answer.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "app/qt/choice_card.h"
#include "app/qt/page_view.h"
#include "app/qt/window_rig_testing.h"

namespace quelt::app::qt {
namespace {

struct Wizard : WindowRig {
  std::vector<std::string> log;

  explicit Wizard(StartOptions start = {}) {
    world.refusal = std::nullopt;
    store->apply_tailnet(TailnetList{TailnetState{1, ""}, {}, {}}, false);  // no Tailscale here
    RootHooks hooks;
    hooks.setup_done = [] { return false; };
    hooks.write_setup_done = [this]() -> Result<void> {
      log.push_back("marker");
      return {};
    };
    hooks.start_turn_on = [this](TurnOnRequest r) { log.push_back("turn on " + std::to_string(r.generation)); };
    hooks.start_link = [this](SetupLinkRequest r) { log.push_back("link " + std::to_string(r.generation)); };
    open(std::make_shared<JobOps>(), hooks, std::move(start));
    window->resize(980, 680);
    settle();
  }
  QString text(const char* name) const {
    auto* label = find<QLabel>(name);
    return label ? label->text() : QString();
  }
};

TEST(SetupWindow, WelcomeThenServiceThenConnect) {
  Wizard w;
  w.snapshot(HostSnapshot{});  // loaded, no launcher, no marker
  ASSERT_TRUE(w.find("setup") && w.find("setup")->isVisible());
  EXPECT_EQ(w.text("step-title"), QStringLiteral("Welcome to Quelt"));
  EXPECT_TRUE(w.find("app-icon"));
  EXPECT_FALSE(w.find("step-progress"));
  EXPECT_FALSE(w.find("step-eyebrow"));
  ASSERT_TRUE(w.find<ChoiceCard>("choose-help"));
  auto* install = w.find<ChoiceCard>("choose-install");
  ASSERT_TRUE(install);
  // A Store change the wizard doesn't read leaves its widgets in place.
  QPointer<ChoiceCard> kept(install);
  HostSnapshot other;
  other.viewers = {ViewerRow{1, "x"}};
  w.snapshot(other);
  EXPECT_TRUE(kept);
  EXPECT_EQ(w.find<ChoiceCard>("choose-install"), install);

  QTest::mouseClick(install, Qt::LeftButton, {}, install->rect().center());
  w.settle();
  EXPECT_EQ(w.log, std::vector<std::string>{"turn on 1"});
  EXPECT_EQ(w.text("step-title"), QStringLiteral("Turning on Quelt"));
  EXPECT_EQ(w.text("step-eyebrow"), QStringLiteral("STEP 1 OF 2"));
  ASSERT_TRUE(w.find("step-progress"));
  EXPECT_EQ(w.find("step-progress")->property("lit").toInt(), 1);
  const auto labels = w.find("setup")->findChildren<QLabel*>();
  EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                          [](QLabel* l) { return l->text() == QStringLiteral("Setting up\u2026"); }));

  // The host runs and the turn-on answers: Connect, asking for a link.
  HostSnapshot on;
  on.status = Status{};
  on.status->screen_recording = on.status->accessibility = true;
  w.snapshot(on);
  w.root->root().turn_on_finished(TurnOnRequest{1, kSetupService, false}, Result<void>{});
  w.settle();
  EXPECT_EQ(w.text("step-title"), QStringLiteral("Connect your iPad or phone"));
  EXPECT_EQ(w.text("step-eyebrow"), QStringLiteral("STEP 2 OF 2"));
  EXPECT_EQ(w.find("step-progress")->property("lit").toInt(), 2);
  EXPECT_EQ(w.log.back(), "link 2");
  EXPECT_FALSE(w.find("setup-qr"));
  w.root->root().link_finished(SetupLinkRequest{2, kSetupConnect}, MadeLink{"https://link.example/#t=x", "n", ""});
  w.settle();
  ASSERT_TRUE(w.find("setup-qr"));
  EXPECT_EQ(w.text("setup-url"), QStringLiteral("https://link.example/#t=x"));

  auto* done = w.find<QPushButton>("finish");
  ASSERT_TRUE(done);
  QTest::mouseClick(done, Qt::LeftButton);
  w.settle();
  w.world.drain();  // the marker is written on the background
  EXPECT_EQ(w.log.back(), "marker");
  EXPECT_FALSE(w.find("setup")->isVisible());
  EXPECT_TRUE(w.window->page().isVisible());
}

TEST(SetupWindow, PermissionsMoveOnAtTheStoreChangeWithBoth) {
  Wizard w(StartOptions{"setup-permissions", std::nullopt});
  EXPECT_EQ(w.text("step-title"), QStringLiteral("Let Quelt see and use this screen"));
  auto* next = w.find<QPushButton>("perm-next");
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->isEnabled());
  EXPECT_TRUE(w.find<QPushButton>("perm-skip")->isEnabled());
  EXPECT_TRUE(w.find<QPushButton>("allow-screen"));
  HostSnapshot on;
  on.status = Status{};
  on.status->screen_recording = on.status->accessibility = true;
  on.launcher_installed = true;
  w.snapshot(on);
  EXPECT_EQ(w.text("step-title"), QStringLiteral("Connect your iPad or phone"));
  EXPECT_EQ(w.log, std::vector<std::string>{"link 1"});
}

}  // namespace
}  // namespace quelt::app::qt
