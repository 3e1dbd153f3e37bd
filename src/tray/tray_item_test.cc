// The item on a private session bus, read by a small tray host of the
// tests' own (testing/sni_watcher.py, python3-dbus).
#include "tray/tray_item.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "testing/desktop_bus.h"
#include "testing/log_capture.h"
#include "testing/sni_watcher.h"
#include "testing/temp_dir.h"

namespace quelt::tray {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

using Watcher = testing::SniWatcher;

// busctl against the test's bus: whether it succeeded, and its output.
struct BusctlRun {
  bool ran = false;
  std::string out;
};

class Tray : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bus.running()) << bus.reason(); }

  TrayItem::Hooks hooks() {
    return {[this] {
              std::lock_guard lock(mu);
              return snapshot;
            },
            [this] { ++activated; },
            [this] {
              TrayMenuState state;
              state.version = "0.21.0";
              std::lock_guard lock(mu);
              state.viewers = *snapshot;
              return state;
            },
            [this](int32_t command, const std::vector<session::ViewerInfo>& viewers) {
              std::lock_guard lock(mu);
              commands.push_back(std::to_string(command) + " of " + std::to_string(viewers.size()));
            }};
  }
  void set_viewers(std::vector<session::ViewerInfo> now) {
    std::lock_guard lock(mu);
    snapshot = std::make_shared<const std::vector<session::ViewerInfo>>(std::move(now));
  }
  static session::ViewerInfo sam() {
    session::ViewerInfo v;
    v.device = "Sam";
    v.kind = session::ViewerKind::Guest;
    v.since = filetime_now();
    return v;
  }
  BusctlRun busctl(const std::string& args) const {
    auto out = testing::busctl(bus.address(), args);
    return {out.has_value(), out.value_or("")};
  }

  testing::TempDir dir;
  testing::PrivateBus bus{testing::PrivateBus::Stands::kSession};
  std::mutex mu;
  session::ViewerSnapshot snapshot = std::make_shared<const std::vector<session::ViewerInfo>>();
  std::atomic<int> activated{0};
  std::vector<std::string> commands;
};

TEST_F(Tray, RegistersAndTheWatcherSeesEveryChange) {
  Watcher watcher(bus, dir.path() / "watcher.log");
  ASSERT_TRUE(watcher.running()) << watcher.output();
  TrayItem item(hooks());
  ASSERT_TRUE(item.start());
  auto first = watcher.wait_for("registered");
  ASSERT_TRUE(first) << watcher.text() << watcher.output();
  EXPECT_EQ((*first)["service"], tray_item_name());
  EXPECT_EQ((*first)["id"], "quelt");
  EXPECT_EQ((*first)["status"], "Active");
  EXPECT_EQ((*first)["width"], 32);
  EXPECT_EQ((*first)["height"], 32);
  EXPECT_EQ((*first)["bytes"], 32 * 32 * 4);
  EXPECT_NE((*first)["centre"], json({255, 59, 130, 246}));
  EXPECT_EQ((*first)["tooltip"], "Quelt: no one is viewing this computer");

  set_viewers({sam()});
  item.refresh();
  for (const char* signal : {"NewIcon", "NewToolTip"}) {
    auto changed = watcher.wait_for(signal);
    ASSERT_TRUE(changed) << signal << watcher.text() << watcher.output();
    // ARGB: the badge's blue at (24, 24), the corner as before.
    EXPECT_EQ((*changed)["centre"], json({255, 59, 130, 246})) << changed->dump();
    EXPECT_EQ((*changed)["corner"], (*first)["corner"]);
    EXPECT_EQ((*changed)["tooltip"], "Quelt: Sam · guest · just now is viewing");
  }
}

TEST_F(Tray, ANewTrayHostGetsTheItemAgain) {
  auto watcher = std::make_unique<Watcher>(bus, dir.path() / "first.log");
  ASSERT_TRUE(watcher->running()) << watcher->output();
  TrayItem item(hooks());
  ASSERT_TRUE(item.start());
  ASSERT_TRUE(watcher->wait_for("registered")) << watcher->text() << watcher->output();
  watcher.reset();
  Watcher second(bus, dir.path() / "second.log");
  ASSERT_TRUE(second.running()) << second.output();
  auto again = second.wait_for("registered");
  ASSERT_TRUE(again) << second.text() << second.output();
  EXPECT_EQ((*again)["service"], tray_item_name());
}

TEST_F(Tray, ActivateOpensTheAppAndTheOtherClicksDoNothing) {
  TrayItem item(hooks());
  ASSERT_TRUE(item.start());
  ASSERT_TRUE(testing::wait_for_name(bus.address(), tray_item_name(), -1));
  const std::string call = "call " + tray_item_name() + " " + kItemPath + " org.kde.StatusNotifierItem ";
  ASSERT_TRUE(busctl(call + "SecondaryActivate ii 1 2").ran);
  ASSERT_TRUE(busctl(call + "Scroll is 1 vertical").ran);
  EXPECT_EQ(activated, 0);
  ASSERT_TRUE(busctl(call + "Activate ii 10 20").ran);
  // The answer goes out before the app is opened: wait for the opening.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (activated.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(activated.load(), 1);
}

TEST_F(Tray, TheMenuLaysOutItsRowsAndAClickRunsTheirCommand) {
  TrayItem item(hooks());
  ASSERT_TRUE(item.start());
  ASSERT_TRUE(testing::wait_for_name(bus.address(), tray_item_name(), -1));
  EXPECT_NE(busctl("get-property " + tray_item_name() + " " + kItemPath + " org.kde.StatusNotifierItem Menu")
                .out.find("/MenuBar"),
            std::string::npos);
  const std::string call = "call " + tray_item_name() + " /MenuBar com.canonical.dbusmenu ";
  EXPECT_EQ(busctl("get-property " + tray_item_name() + " /MenuBar com.canonical.dbusmenu Version").out, "u 3\n");
  set_viewers({sam(), sam()});
  const auto layout = busctl(call + "GetLayout iias 0 10 0");
  ASSERT_TRUE(layout.ran) << layout.out;
  for (const char* text : {"\"Quelt 0.21.0\"", "\"enabled\" b false", "\"2 viewers (choose one to disconnect)\"",
                           R"(1000 1 "label" s "    Sam \302\267 guest \302\267 just now")", "\"type\" s \"separator\"",
                           "13 1 \"label\" s \"Quit Quelt\"", "\"toggle-type\" s \"checkmark\""}) {
    EXPECT_NE(layout.out.find(text), std::string::npos) << text << "\n" << layout.out;
  }
  // The viewers of that layout, though the list changed since.
  set_viewers({});
  ASSERT_TRUE(busctl(call + "Event isvu 1001 clicked s '' 0").ran);
  ASSERT_TRUE(busctl(call + "Event isvu 9 hovered s '' 0").ran);    // not a click
  ASSERT_TRUE(busctl(call + "Event isvu 100 clicked s '' 0").ran);  // the version line can't be chosen
  ASSERT_TRUE(busctl(call + "Event isvu 9 clicked s '' 0").ran);
  // An event is answered before its command runs on the item's thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mu);
      if (commands.size() >= 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(commands, (std::vector<std::string>{"1001 of 2", "9 of 2"}));
}

TEST_F(Tray, WithoutATrayHostOneWarningAndTheItemWaitsForOne) {
  testing::LogCapture log;
  TrayItem item(hooks());
  ASSERT_TRUE(item.start());
  ASSERT_TRUE(testing::wait_for_name(bus.address(), tray_item_name(), -1));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (log.text().find("tray icon:") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(25ms);
  }
  item.refresh();  // refreshes with nobody listening say nothing more
  item.refresh();
  const std::string said = log.text();
  const auto at = said.find("warning tray icon: the desktop shows no tray icons: ");
  ASSERT_NE(at, std::string::npos) << said;
  // Still answering the bus while it waits.
  EXPECT_NE(busctl("get-property " + tray_item_name() + " " + kItemPath + " org.kde.StatusNotifierItem ToolTip")
                .out.find("no one is viewing"),
            std::string::npos);
  Watcher late(bus, dir.path() / "late.log");
  ASSERT_TRUE(late.running()) << late.output();
  ASSERT_TRUE(late.wait_for("registered")) << late.text() << late.output();
  EXPECT_EQ(log.text().find("tray icon:", at + 20), std::string::npos) << log.text();
}

TEST(TrayNoBus, OneWarningAndTheThreadEnds) {
  testing::ScopedEnv none("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quelt-test-bus");
  testing::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  testing::LogCapture log;
  {
    TrayItem item({});
    ASSERT_TRUE(item.start());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (log.text().find("tray icon:") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(25ms);
    }
    item.refresh();
  }
  const std::string said = log.text();
  EXPECT_NE(said.find("warning tray icon: no session bus: "), std::string::npos) << said;
  EXPECT_EQ(said.find("tray icon:", said.find("tray icon:") + 20), std::string::npos) << said;
}

}  // namespace
}  // namespace quelt::tray
