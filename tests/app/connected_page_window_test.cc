// The Connected page in a window on a real X server (Xvfb), mirroring a real
// `quelt-host --test`: a viewer joins and shows under "Connected now"; its
// chats show in "chat-log", which goes to the newest; scrolled up, a redraw
// without a new message keeps the place, and a new message goes to it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <fstream>

#include "app/qt/root_window.h"
#include "app/qt/window.h"
#include "app/qt/window_wiring.h"
#include "base/runtime.h"
#include "messages/client_msg.h"
#include "testing/xvfb.h"
#include "tests/app/page_window.h"
#include "tests/app/window_testing.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::app::qt {
namespace {

TEST(ConnectedPageWindow, AViewerItsChatsAndTheLogsPlace) {
  TestDisplay display;
  QUELT_NEED_XVFB(display.x);
  viewer::Host host;
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  std::ofstream(host.config() / "app-setup-done") << "";
  host.start();

  static int argc = 1;
  static char name[] = "quelt-connected-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  {
    PageWindowParts parts(qt);
    auto& store = parts.store;
    RootHooks hooks;
    hooks.setup_done = [&] { return std::filesystem::exists(host.config() / "app-setup-done"); };
    parts.open(hooks, {980, 800}, 1);
    MainWindow* window = parts.window;
    RootWindow* root = parts.root;

    auto named = [&](const QString& prefix) {
      size_t n = 0;
      for (auto* w : window->findChildren<QWidget*>()) n += w->objectName().startsWith(prefix);
      return n;
    };
    auto enabled = [&](const char* id) {
      auto* w = window->findChild<QWidget*>(QString::fromUtf8(id));
      return w != nullptr && w->isEnabled();
    };
    ASSERT_TRUE(pump_until([&] { return store->snapshot().status.has_value(); })) << host.log();
    ASSERT_TRUE(pump_until([&] { return window->findChild<QWidget*>(QStringLiteral("send")) != nullptr; }));
    EXPECT_FALSE(enabled("send"));
    EXPECT_FALSE(enabled("chat-input"));
    EXPECT_EQ(named(QStringLiteral("viewer-")), 0u);

    auto runtime = std::move(Runtime::build(2).value());
    auto target = viewer::parse_target(host.address() + "#t=" + viewer::kToken);
    ASSERT_TRUE(target);
    std::optional<viewer::Viewer> v(viewer::viewer_spawn(*runtime, *target));
    ASSERT_TRUE(pump_until([&] { return std::holds_alternative<viewer::LinkLive>(v->shared()->link_state.get()); }));
    EXPECT_TRUE(pump_until([&] { return named(QStringLiteral("viewer-")) == 1; })) << host.log();
    EXPECT_TRUE(pump_until([&] { return enabled("send") && enabled("chat-input") && enabled("privacy-now"); }));

    // More than the log's height holds, within the host's burst of ten.
    constexpr int kChats = 10;
    for (int i = 0; i < kChats; ++i) v->send(messages::client::Chat{"message " + std::to_string(i)});
    auto log = [&] { return window->findChild<QScrollArea*>(QStringLiteral("chat-log")); };
    auto messages = [&] {
      auto* area = log();
      return area && area->widget() ? area->widget()->findChildren<QWidget*>(QStringLiteral("message")).size() : 0;
    };
    auto bar = [&] { return log()->verticalScrollBar(); };
    ASSERT_TRUE(pump_until([&] { return messages() == kChats; })) << messages() << host.log();
    EXPECT_LE(log()->height(), std::lround(320.0 / 14 * 14) + 1);
    EXPECT_TRUE(pump_until([&] { return bar()->maximum() > 0 && bar()->value() == bar()->maximum(); }))
        << bar()->value() << " of " << bar()->maximum();

    // Scrolled up: redraws without a new message keep the place.
    bar()->setValue(0);
    for (int i = 0; i < 3; ++i) {
      root->render();
      pump_until([] { return false; }, std::chrono::seconds(1));
    }
    EXPECT_EQ(bar()->value(), 0);
    EXPECT_EQ(messages(), kChats);

    v->send(messages::client::Chat{"the newest"});
    EXPECT_TRUE(pump_until([&] { return messages() == kChats + 1 && bar()->value() == bar()->maximum(); }))
        << bar()->value() << " of " << bar()->maximum();

    v.reset();
  }
  host.stop();
}

}  // namespace
}  // namespace quelt::app::qt
