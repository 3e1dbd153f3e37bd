// The remote view's toolbar, its More menu, the sound popover and the file
// browser offscreen, found by objectName: what the host says goes through
// the view's own drain and shows here; clicks and menu choices reach the
// command queue and viewer.json.
#include "app/qt/remote_toolbar.h"

#include <gtest/gtest.h>

#include <fstream>

#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "app/fake_executor.h"
#include "app/qt/remote_view.h"
#include "app/qt/test_app.h"
#include "app/qt/test_remote_rig.h"
#include "app/qt/theme.h"
#include "app/remote/remote_view.h"
#include "app/remote/sent_testing.h"
#include "testing/temp_dir.h"
#include "viewer/prefs.h"

namespace quelt::app::qt {
namespace {

namespace server = messages::server;

using json = nlohmann::ordered_json;

struct Bar : RemoteRig {
  int closes = 0;

  explicit Bar(bool owner = true, size_t displays = 1) {
    apply_theme(qt, Mode::light, 14);
    messages::server::Welcome w;
    w.computer = "Desk PC";
    w.perms.owner = owner;
    w.features.browse = w.features.terminal = w.features.fit = w.features.extend = true;
    w.features.privacy = w.features.mic = true;
    w.host_os = "linux";
    shared->host.set_welcome(w);
    open_desk(1100, 600);
    open->closed = [this] { ++closes; };
    shared->host.set_displays(std::vector<viewer::RemoteDisplay>(displays, {0, 1920, 1080}),
                              std::vector<messages::DisplayEntry>(displays));
    shared->link_state.set(viewer::LinkLive{});
    settle();
    queue->take_all();
  }
  ~Bar() {
    open.reset();
    ui->run_ready();
    QApplication::processEvents();
    apply_theme(qt, Mode::light, 14);
  }
  void settle() {
    ui->run_ready();
    QApplication::processEvents();
    open->view().on_viewer_changed();
    QApplication::processEvents();
  }
  void say(messages::ServerMsg msg) {
    shared->events.push(std::move(msg));
    settle();
  }
  template <class T = QWidget>
  T* find(const QString& id) const {
    return window.findChild<T*>(id);
  }
  QPushButton* button(const char* id) { return find<QPushButton>(QString::fromLatin1(id)); }
  bool shown(const char* id) { return button(id) && button(id)->isVisibleTo(&window); }
  void click(const char* id) {
    auto* b = button(id);
    ASSERT_TRUE(b) << id;
    b->click();
    settle();
  }
  RemoteToolbar& toolbar() { return *find<RemoteToolbar>("remote-toolbar"); }
  // The More menu as it opens: its action texts, "---" for separators.
  std::vector<std::string> menu() {
    QMenu* m = toolbar().more_menu();
    emit m->aboutToShow();
    std::vector<std::string> out;
    for (QAction* a : m->actions()) out.push_back(a->isSeparator() ? "---" : a->text().toStdString());
    return out;
  }
  QAction* action(const char* id) {
    menu();
    return toolbar().more_menu()->findChild<QAction*>(QString::fromLatin1(id));
  }
  std::vector<json> messages() { return remote::sent_controls(*queue); }
};

TEST(RemoteToolbarWidget, LabelsFollowTheTextSize) {
  Bar b(true, 2);
  EXPECT_TRUE(b.shown("remote-displays"));
  EXPECT_EQ(b.button("remote-displays")->text(), "2 displays");
  EXPECT_EQ(b.button("remote-displays")->toolTip(), "Displays");
  EXPECT_EQ(b.button("remote-keys")->text(), "Capture keys");
  EXPECT_EQ(b.toolbar().height(), 40);
  EXPECT_EQ(b.find<QLabel>("remote-name")->text(), "Desk PC");
  apply_theme(b.qt, Mode::light, 18);
  b.settle();
  EXPECT_EQ(b.button("remote-displays")->text(), "");
  EXPECT_EQ(b.button("remote-displays")->property("icon-name").toString(), "monitor");
  EXPECT_EQ(b.button("remote-keys")->text(), "");
  EXPECT_EQ(b.button("remote-keys")->toolTip(), "Capture keys");
  EXPECT_EQ(b.toolbar().height(), 51);  // 40/14 rem
  EXPECT_EQ(b.find<QLabel>("remote-name")->font().pixelSize(), 16);
}

TEST(RemoteToolbarWidget, ANonOwnerSeesNeitherFilesNorTerminalAndOneDisplayNoDisplaysButton) {
  Bar b(false);
  EXPECT_FALSE(b.shown("remote-displays"));
  EXPECT_FALSE(b.shown("remote-files"));
  EXPECT_FALSE(b.shown("remote-term"));
  for (const char* id : {"remote-chat", "remote-draw", "remote-more", "remote-keys", "remote-full", "remote-close"})
    EXPECT_TRUE(b.shown(id)) << id;
  EXPECT_EQ(b.menu(), (std::vector<std::string>{
                          "Sharp text", "Send files\u2026", "Send a folder\u2026", "Get files from there\u2026",
                          "Microphone", "Capture the mouse (games) \u00b7 Ctrl+Alt+Esc releases", "Super as Ctrl",
                          "---", "Fit its desktop to this window", "---", "Open in the browser"}));
}

TEST(RemoteToolbarWidget, TheMenuFitsAndRebuildsFromTheLastDraw) {
  Bar b;
  b.open->view().scaled_displays({0, 40, 800, 600}, 1.25f);
  b.queue->take_all();
  QAction* fit = b.action("menu-fit");
  ASSERT_TRUE(fit);
  EXPECT_TRUE(fit->isCheckable());
  EXPECT_FALSE(fit->isChecked());
  fit->trigger();
  b.settle();
  EXPECT_EQ(b.messages(), std::vector<json>{json::parse(R"({"t":"fit","size":[1000,750]})")});
  EXPECT_TRUE(b.action("menu-fit")->isChecked());
  EXPECT_TRUE(b.action("menu-mic")->isEnabled());
  b.action("menu-privacy")->trigger();
  EXPECT_EQ(b.messages(), std::vector<json>{json::parse(R"({"t":"privacy","on":true})")});
  b.say(server::Privacy{true});
  EXPECT_TRUE(b.action("menu-privacy")->isChecked());
  // The host's version is shown as it is: an "&" is no shortcut.
  b.say(server::UpdateAvailable{"1.0", "2.0&<b>x</b>"});
  EXPECT_EQ(b.action("menu-update")->text(), "Update Quelt there to 2.0&&<b>x</b>");
  EXPECT_NE(b.find<QLabel>("remote-status")->text().indexOf(QStringLiteral(" \u00b7 privacy on")), -1);
  // The terminal and the end go to the view's hooks.
  int terms = 0;
  b.toolbar().on_term_toggle = [&] { ++terms; };
  b.click("remote-term");
  EXPECT_EQ(terms, 1);
  b.click("remote-close");
  EXPECT_EQ(b.closes, 1);
}

// Closing while something is on its way asks first: "Keep it open" keeps
// it, "Close anyway" closes, and once the host said "sent" nothing is asked.
TEST(RemoteToolbarWidget, ClosingWhileSendingOrReceivingAsksFirst) {
  Bar b;
  auto box = [&] { return b.window.findChild<QMessageBox*>(QStringLiteral("close-confirm")); };
  auto answer = [&](const char* id) {
    QMessageBox* asked = box();
    ASSERT_NE(asked, nullptr);
    EXPECT_TRUE(asked->text().contains(QStringLiteral("Desk PC"))) << asked->text().toStdString();
    auto* chosen = asked->findChild<QPushButton*>(QString::fromLatin1(id));
    ASSERT_NE(chosen, nullptr) << id;
    chosen->click();
    b.settle();
  };
  testing::TempDir dir;
  std::ofstream(dir.path() / "report.pdf") << "pdf";
  b.open->view().drop_files({(dir.path() / "report.pdf").string()});
  b.click("remote-close");
  ASSERT_NO_FATAL_FAILURE(answer("keep-open"));
  EXPECT_EQ(b.closes, 0);
  // Its "sent" came: nothing is left to lose.
  b.shared->events.push(viewer::event::Uploaded{"report.pdf", 1, false, 0});
  b.settle();
  QApplication::processEvents();
  b.click("remote-close");
  EXPECT_EQ(b.closes, 1);
  // A file still arriving from there.
  b.shared->events.push(viewer::event::Progress{"movie.mkv", 10, 100, false});
  b.settle();
  b.click("remote-close");
  EXPECT_EQ(b.closes, 1);
  ASSERT_NE(box(), nullptr);
  EXPECT_TRUE(box()->text().contains(QStringLiteral("\u201cmovie.mkv\u201d is still arriving")))
      << box()->text().toStdString();
  ASSERT_NO_FATAL_FAILURE(answer("close-anyway"));
  EXPECT_EQ(b.closes, 2);
}

TEST(RemoteToolbarWidget, TheSoundPopoverMutesSavesAndDisablesTheSlider) {
  Bar b;
  b.say(
      server::NowPlaying{quelt::json::Any::from_compact(R"({"title":"<i>Song</i>","artist":"Band","playing":true})")});
  ASSERT_TRUE(b.shown("remote-sound-btn"));
  EXPECT_EQ(b.button("remote-sound-btn")->property("icon-name").toString(), "volume-2");
  EXPECT_TRUE(b.button("remote-sound-btn")->property("primary").toBool());
  b.click("remote-sound-btn");
  auto* panel = b.find<QFrame>("remote-sound-panel");
  ASSERT_TRUE(panel);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(b.find<QLabel>("sound-title")->text(), "<i>Song</i>");
  EXPECT_EQ(b.find<QLabel>("sound-title")->textFormat(), Qt::PlainText);
  EXPECT_EQ(b.button("media-play")->property("icon-name").toString(), "pause");
  b.click("media-next");
  EXPECT_EQ(b.messages(), std::vector<json>{json::parse(R"({"t":"media","action":"next","position":null})")});
  EXPECT_EQ(b.button("remote-mute")->text(), "Mute");
  b.click("remote-mute");
  EXPECT_EQ(b.button("remote-mute")->text(), "Unmute");
  EXPECT_EQ(b.button("remote-mute")->property("icon-name").toString(), "volume-x");
  EXPECT_EQ(b.button("remote-sound-btn")->property("icon-name").toString(), "volume-x");
  EXPECT_FALSE(b.find<QSlider>("volume-slider")->isEnabled());
  EXPECT_EQ(viewer::load_machine_prefs("desk.lan:8443").audio, false);
  b.click("remote-sound-btn");
  EXPECT_FALSE(panel->isVisible());
}

TEST(RemoteToolbarWidget, ThePopoverOpensWhileThePointerIsOverItsButtonAndTheDisplaysMenuIsFilledByItsHook) {
  Bar b(true, 2);
  QWidget* sound = b.find("remote-sound");
  ASSERT_TRUE(sound && sound->isVisible());  // the welcome's "audio"
  auto* panel = b.find<QFrame>("remote-sound-panel");
  QEvent enter(QEvent::Enter), leave(QEvent::Leave);
  QApplication::sendEvent(sound, &enter);
  b.settle();
  EXPECT_TRUE(b.open->view().sound_panel());
  EXPECT_TRUE(panel->isVisible());
  EXPECT_FALSE(b.find("sound-title")->isVisibleTo(panel));  // nothing playing
  // Leaving the button for the popover keeps it; leaving the popover closes it.
  QApplication::sendEvent(sound, &leave);
  b.settle();
  EXPECT_TRUE(panel->isVisible());
  QApplication::sendEvent(panel, &leave);
  b.settle();
  EXPECT_FALSE(b.open->view().sound_panel());
  EXPECT_FALSE(panel->isVisible());

  int fills = 0;
  b.toolbar().fill_displays_menu = [&](QMenu& menu) {
    ++fills;
    menu.addAction(QStringLiteral("Display 1"));
  };
  emit b.toolbar().displays_menu()->aboutToShow();
  emit b.toolbar().displays_menu()->aboutToShow();
  EXPECT_EQ(fills, 2);
  EXPECT_EQ(b.toolbar().displays_menu()->actions().size(), 1);  // made anew at each opening
}

TEST(RemoteToolbarWidget, TheFileBrowserShowsHomeSizesAndOpensFolders) {
  Bar b;
  b.click("remote-files");
  EXPECT_TRUE(b.button("remote-files")->property("primary").toBool());
  b.messages();
  b.say(server::Files{
      .path = "", .entries = {{.name = "work", .dir = true}, {.name = "a.bin", .size = 2000000000}}, .req = 1});
  EXPECT_EQ(b.find<QLabel>("files-title")->text(), "Home");
  EXPECT_FALSE(b.button("files-up")->isEnabled());
  EXPECT_EQ(b.find("remote-files-pane")->width(), 320);
  ASSERT_TRUE(b.button("file-1"));
  bool size_shown = false;
  for (QLabel* l : b.button("file-1")->parentWidget()->findChildren<QLabel*>()) size_shown |= l->text() == "2.0 GB";
  EXPECT_TRUE(size_shown);
  b.click("file-0");
  b.say(server::Files{.path = "work", .entries = {{.name = "docs", .dir = true}, {.name = "a&b <i>"}}, .req = 2});
  EXPECT_EQ(b.find<QLabel>("files-title")->text(), "~/work");
  EXPECT_EQ(b.button("file-1")->text(), "a&&b <i>");  // drawn as "a&b <i>"
  EXPECT_EQ(b.button("file-1")->accessibleName(), "a&b <i>");
  b.messages();
  b.click("file-0");
  EXPECT_EQ(b.messages(),
            std::vector<json>{json::parse(R"({"t":"filesList","path":"work/docs","hidden":false,"req":3})")});
}

}  // namespace
}  // namespace quelt::app::qt
