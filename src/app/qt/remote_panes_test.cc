// The panes beside the remote screen offscreen, found by objectName: what
// the host says goes through the view's own drain and shows here; clicks
// reach the command queue.
#include "app/qt/remote_panes.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/fake_executor.h"
#include "app/qt/remote_view.h"
#include "app/qt/test_app.h"
#include "app/qt/test_remote_rig.h"
#include "app/remote/remote_view.h"
#include "app/remote/sent_testing.h"
#include "testing/desktop_bus.h"
#include "testing/temp_dir.h"

namespace quelt::app::qt {
namespace {

namespace server = messages::server;

using json = nlohmann::ordered_json;

struct Panes : RemoteRig {
  std::vector<Notice> notices;

  Panes() {
    open_desk(960, 600);
    open->notice = [this](Notice notice) { notices.push_back(std::move(notice)); };
    shared->host.set_displays({viewer::RemoteDisplay{0, 1920, 1080}}, std::vector<messages::DisplayEntry>(1));
    shared->link_state.set(viewer::LinkLive{});
    settle();
    queue->take_all();
  }
  ~Panes() {
    open.reset();
    settle();
  }
  void settle() {
    ui->run_ready();
    QApplication::processEvents();
  }
  void say(messages::ServerMsg msg) { engine_says(std::move(msg)); }
  void engine_says(viewer::ViewerEvent event) {
    shared->events.push(std::move(event));
    settle();
  }
  template <class T = QWidget>
  T* find(const QString& id) const {
    return window.findChild<T*>(id);
  }
  void click(const QString& id) {
    auto* b = find<QPushButton>(id);
    ASSERT_TRUE(b) << id.toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
    settle();
  }
  std::vector<json> messages() { return remote::sent_controls(*queue); }
};

TEST(RemotePanesWidget, ChatLinesArePlainTextAndTheButtonCountsUnread) {
  Panes p;
  p.say(server::Chat{"<b>Ann</b>", 8, "<a href='x'>hi</a>"});
  EXPECT_EQ(p.find<QPushButton>("remote-chat")->text(), "1");
  EXPECT_EQ(p.notices, (std::vector<Notice>{{Notice::Kind::success, "<b>Ann</b>: <a href='x'>hi</a>"}}));
  EXPECT_FALSE(p.find("remote-panes")->isVisible());
  p.click("remote-chat");
  EXPECT_TRUE(p.find("remote-panes")->isVisible());
  EXPECT_EQ(p.find<QPushButton>("remote-chat")->text(), "");  // the icon alone once read
  auto* line = p.find("chat-line");
  ASSERT_TRUE(line);
  auto* from = line->findChild<QLabel*>("chat-from");
  auto* text = line->findChild<QLabel*>("chat-text");
  ASSERT_TRUE(from && text);
  EXPECT_EQ(from->textFormat(), Qt::PlainText);
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  EXPECT_EQ(from->text(), "<b>Ann</b>");
  EXPECT_EQ(text->text(), "<a href='x'>hi</a>");
  EXPECT_TRUE(p.find("chat-input")->isVisible());
}

TEST(RemotePanesWidget, TheFileBrowserListsOpensFetchesAndAsksBeforeTrash) {
  Panes p;
  p.click("remote-files");
  EXPECT_EQ(p.messages(), std::vector<json>{json::parse(R"({"t":"filesList","path":"","hidden":false,"req":1})")});
  // Until the listing comes, and for a folder with nothing in it, the column says so.
  ASSERT_TRUE(p.find<QLabel>("files-empty"));
  EXPECT_TRUE(p.find<QLabel>("files-empty")->isVisible());
  EXPECT_EQ(p.find<QLabel>("files-empty")->text(), QString::fromUtf8("Listing the folder\u2026"));
  p.say(server::Files{.path = "", .req = 1});
  EXPECT_EQ(p.find<QLabel>("files-empty")->text(), "Nothing in this folder yet.");
  p.click("files-refresh");
  p.messages();
  p.say(
      server::Files{.path = "", .entries = {{.name = "docs", .dir = true}, {.name = "a.txt", .size = 1500}}, .req = 2});
  EXPECT_FALSE(p.find<QLabel>("files-empty")->isVisible());
  EXPECT_EQ(p.find<QLabel>("files-title")->text(), "Home");
  EXPECT_FALSE(p.find("files-up")->isEnabled());
  ASSERT_TRUE(p.find<QPushButton>("file-1"));
  EXPECT_EQ(p.find<QPushButton>("file-1")->text(), "a.txt");
  p.click("file-1");
  EXPECT_EQ(p.messages(), std::vector<json>{json::parse(R"({"t":"filesFetch","path":"a.txt"})")});
  p.click("file-0");
  EXPECT_EQ(p.messages(), std::vector<json>{json::parse(R"({"t":"filesList","path":"docs","hidden":false,"req":3})")});
  p.say(server::Files{.path = "docs", .entries = {{.name = "b.txt", .size = 3}}, .req = 3});
  EXPECT_EQ(p.find<QLabel>("files-title")->text(), "~/docs");
  EXPECT_TRUE(p.find("files-up")->isEnabled());
  EXPECT_FALSE(p.find("file-1"));  // the old rows went
  for (const QString& answer : {QStringLiteral("Cancel"), QStringLiteral("Move to Trash")}) {
    p.click("trash-0");
    QPointer<QMessageBox> box = p.find<QMessageBox>("trash-confirm");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QString::fromUtf8("Move \u201cb.txt\u201d to the Trash on desk?"));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    for (QAbstractButton* b : box->buttons())
      if (b->text() == answer) b->click();
    p.settle();
    delete box.data();  // if its deferred deletion hasn't run yet
  }
  EXPECT_EQ(p.messages(), std::vector<json>{json::parse(R"({"t":"filesTrash","path":"docs/b.txt"})")});
  p.engine_says(viewer::event::Progress{"b.txt", 1, 3, false});
  EXPECT_EQ(p.find<QLabel>("remote-transfer")->text(), QString::fromUtf8("\u2193 b.txt 33%"));
  p.engine_says(viewer::event::FileSaved{"b.txt", "/downloads/b.txt", 3});
  EXPECT_TRUE(p.find<QLabel>("remote-transfer")->text().isEmpty());
  p.click("files-up");
  EXPECT_EQ(p.messages(), std::vector<json>{json::parse(R"({"t":"filesList","path":"","hidden":false,"req":4})")});
}

// "Send a folder" opens its picker in the home folder (not wherever the app
// was started); the folder it sends is said with its files once there, and
// the listing is asked again to show it.
TEST(RemotePanesWidget, SendAFolderPicksFromHomeAndTheListShowsWhatArrived) {
  testing::TempDir home;
  testing::ScopedEnv home_env("HOME", home.path().string());
  Panes p;
  p.click("remote-files");
  p.say(server::Files{.path = "", .req = 1});
  p.messages();
  p.click("files-send-folder");
  QPointer<QFileDialog> picker = p.find<QFileDialog>("pick-folder");
  ASSERT_TRUE(picker);
  EXPECT_EQ(std::filesystem::path(picker->directory().absolutePath().toStdString()), home.path());
  picker->reject();
  p.settle();
  delete picker.data();
  p.engine_says(viewer::event::Uploaded{"sendme", 2, true});
  ASSERT_FALSE(p.notices.empty());
  EXPECT_EQ(p.notices.back(), (Notice{Notice::Kind::success, "Sent \u201csendme\u201d (2 files)"}));
  EXPECT_EQ(p.messages(), std::vector<json>{json::parse(R"({"t":"filesList","path":"","hidden":false,"req":2})")});
}

TEST(RemotePanesWidget, ModifierKeysOfTheScreenGoAsTheirDiff) {
  Panes p;
  QWidget* screen = p.find("remote-screen");
  ASSERT_TRUE(screen);
  // Raw events: the flags as a server reports them, before the key's own change.
  auto send = [&](QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers mods) {
    QKeyEvent e(type, key, mods);
    QApplication::sendEvent(screen, &e);
  };
  send(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier);
  send(QEvent::KeyPress, Qt::Key_Shift, Qt::ControlModifier);
  send(QEvent::KeyRelease, Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier);
  send(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier);
  std::vector<InputEvent> sent;
  for (auto& c : p.queue->take_all())
    if (auto* i = std::get_if<viewer::command::Input>(&c)) sent.push_back(i->event);
  // No welcome: no exchange, so Ctrl is 59.
  EXPECT_EQ(sent, (std::vector<InputEvent>{KeyDown{59}, KeyDown{56}, KeyUp{56}, KeyUp{59}}));
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Toasts for real: python3-dbusmock's notification daemon on a session bus
// of the test's own gets the agent's question and the chat line only while
// the window is not the active one.
TEST(RemotePanesWidget, ToastsReachTheNotificationDaemonOnlyWhileInactive) {
  Panes p;
  testing::TempDir dir;
  testing::ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").string());
  testing::PrivateBus bus(testing::PrivateBus::Stands::kSession);
  ASSERT_TRUE(bus.running()) << bus.reason();
  const auto calls = dir.path() / "calls.log";
  pid_t daemon = testing::spawn_program(
      {"/usr/bin/python3", "-m", "dbusmock", "--session", "-t", "notification_daemon", "-l", calls.string()}, {},
      dir.path() / "daemon.out");
  ASSERT_TRUE(testing::wait_for_name(bus.address(), "org.freedesktop.Notifications", daemon));
  auto notified = [&](const std::string& what) {
    for (int i = 0; i < 800; ++i) {
      if (read_all(calls).find(what) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  };
  QApplication::setActiveWindow(&p.window);
  ASSERT_TRUE(p.window.isActiveWindow());
  p.say(server::Chat{"Ann", 8, "while active"});
  p.say(server::AgentAsk{1, "confirm", "Open the mail?", std::nullopt});
  QWidget other;
  other.show();
  QApplication::setActiveWindow(&other);
  ASSERT_FALSE(p.window.isActiveWindow());
  p.say(server::AgentAsk{2, "confirm", "Delete the folder?", std::nullopt});
  p.say(server::Chat{"Ann", 8, "while away"});
  EXPECT_TRUE(notified("\"An agent on desk\" \"Delete the folder?\"")) << read_all(calls);
  EXPECT_TRUE(notified("\"Ann \u00b7 desk\" \"while away\"")) << read_all(calls);
  const std::string log = read_all(calls);
  EXPECT_EQ(log.find("while active"), std::string::npos) << log;
  EXPECT_EQ(log.find("Open the mail?"), std::string::npos) << log;
  testing::end_program(daemon);
}

}  // namespace
}  // namespace quelt::app::qt
