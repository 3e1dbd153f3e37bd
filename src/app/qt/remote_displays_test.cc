// The displays menu of the remote view's toolbar offscreen, found by
// objectName: its texts and checks as the host's lists make them, a title
// with an "&" shown whole, and the choices reaching the command queue.
#include "app/qt/remote_displays.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>

#include "app/fake_executor.h"
#include "app/qt/remote_toolbar.h"
#include "app/qt/remote_view.h"
#include "app/qt/test_app.h"
#include "app/qt/test_remote_rig.h"
#include "app/qt/theme.h"
#include "app/remote/remote_view.h"
#include "app/remote/sent_testing.h"
#include "testing/temp_dir.h"

namespace quelt::app::qt {
namespace {

namespace server = messages::server;

using json = nlohmann::ordered_json;

struct View : RemoteRig {
  View() {
    apply_theme(qt, Mode::light, 14);
    messages::server::Welcome w;
    w.perms.owner = true;
    w.features.windows = true;
    shared->host.set_welcome(w);
    open_desk(1100, 600);
    messages::DisplayEntry a, b;
    a.id = 0;
    a.width = 2560;
    a.height = 1600;
    a.main = a.builtin = true;
    b.id = 1;
    b.width = 1920;
    b.height = 1080;
    shared->host.set_displays({{0, 2560, 1600}, {1, 1920, 1080}}, std::vector{a, b});
    shared->link_state.set(viewer::LinkLive{});
    say(server::Windows{{{.id = 101, .app = "Cartoons", .title = "Tom & Jerry"}, {.id = 102, .app = "Notes"}}, {}});
    queue->take_all();
  }
  ~View() {
    open.reset();
    ui->run_ready();
    QApplication::processEvents();
  }
  void say(messages::ServerMsg msg) {
    shared->events.push(std::move(msg));
    ui->run_ready();
    QApplication::processEvents();
    open->view().on_viewer_changed();
    QApplication::processEvents();
  }
  QMenu* menu() {
    QMenu* m = window.findChild<QMenu*>(QStringLiteral("remote-displays-menu"));
    if (m) emit m->aboutToShow();
    return m;
  }
  // "[x] " or "[ ] " before a checkable entry, "(off) " before a disabled one.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (QAction* a : menu()->actions()) {
      if (a->isSeparator()) {
        out.emplace_back("---");
        continue;
      }
      std::string line = a->isCheckable() ? (a->isChecked() ? "[x] " : "[ ] ") : "";
      if (!a->isEnabled()) line += "(off) ";
      // As shown: the doubled "&" is one "&" on screen.
      out.push_back(line + a->text().replace(QStringLiteral("&&"), QStringLiteral("&")).toStdString());
    }
    return out;
  }
  QAction* entry(const QString& starting) {
    for (QAction* a : menu()->actions())
      if (a->iconText().startsWith(starting)) return a;
    return nullptr;
  }
  std::vector<json> messages() { return remote::sent_controls(*queue); }
};

TEST(RemoteDisplaysMenu, TextsAndChecksFromTheHostsLists) {
  View v;
  ASSERT_TRUE(v.menu());
  EXPECT_EQ(v.texts(), (std::vector<std::string>{"[ ] Built-in (main) \u00b7 2560\u00d71600",
                                                 "[ ] Display 2 \u00b7 1920\u00d71080", "---", "(off) Just one window",
                                                 "Cartoons \u2014 Tom & Jerry", "Notes \u2014 ", "---",
                                                 "[x] Previews along the bottom", "[x] All displays, side by side"}));

  // The host's "&" shows whole and makes no shortcut.
  QAction* tom = v.entry(QStringLiteral("Cartoons"));
  ASSERT_TRUE(tom);
  EXPECT_EQ(tom->text(), QStringLiteral("Cartoons \u2014 Tom && Jerry"));
  EXPECT_TRUE(QKeySequence::mnemonic(tom->text()).isEmpty());
  EXPECT_EQ(tom->iconText(), QStringLiteral("Cartoons \u2014 Tom & Jerry"));
  tom->trigger();
  EXPECT_EQ(v.messages(), std::vector<json>{json::parse(R"({"t":"selectWindow","id":101})")});

  // One display streamed: checked at the next opening, all no longer.
  v.shared->host.set_displays({{1, 1920, 1080}}, std::nullopt);
  EXPECT_TRUE(v.entry(QStringLiteral("Display 2"))->isChecked());
  EXPECT_FALSE(v.entry(QStringLiteral("Built-in"))->isChecked());
  EXPECT_FALSE(v.entry(QStringLiteral("All displays"))->isChecked());
  v.entry(QStringLiteral("Built-in"))->trigger();
  v.entry(QStringLiteral("All displays"))->trigger();
  EXPECT_EQ(v.messages(),
            (std::vector<json>{json::parse(R"({"t":"selectDisplay","id":0})"), json::parse(R"({"t":"showAll"})")}));

  // The previews flag flips here and sends nothing.
  v.entry(QStringLiteral("Previews"))->trigger();
  EXPECT_FALSE(v.open->view().previews());
  EXPECT_FALSE(v.entry(QStringLiteral("Previews"))->isChecked());
  EXPECT_TRUE(v.messages().empty());
}

TEST(RemoteDisplaysMenu, AChoiceFromAMenuOpenedBeforeTheEndQueuesNothing) {
  View v;
  QAction* second = v.entry(QStringLiteral("Display 2"));
  ASSERT_TRUE(second);
  v.queue->close();
  second->trigger();
  v.entry(QStringLiteral("All displays"))->trigger();
  EXPECT_TRUE(v.queue->take_all().empty());
}

}  // namespace
}  // namespace quelt::app::qt
