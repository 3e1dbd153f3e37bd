// Notifications against python3-dbusmock's notification daemon on a private
// session bus, with the icon file in a data folder of the test's own.
#include "platform/notify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/app_icon.h"
#include "testing/desktop_bus.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Notify : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.running()) << bus.reason();
    daemon = testing::spawn_program(
        {"/usr/bin/python3", "-m", "dbusmock", "--session", "-t", "notification_daemon", "-l", calls.string()}, {},
        dir.path() / "daemon.out");
    ASSERT_TRUE(testing::wait_for_name(bus.address(), "org.freedesktop.Notifications", daemon))
        << read_all(dir.path() / "daemon.out");
  }
  void TearDown() override { testing::end_program(daemon); }

  // The daemon's log once it holds a Notify call.
  std::string notified() const {
    for (int i = 0; i < 400; ++i) {
      std::string text = read_all(calls);
      if (text.find("Notify") != std::string::npos) return text;
      std::this_thread::sleep_for(25ms);
    }
    return read_all(calls);
  }

  testing::TempDir dir;
  testing::ScopedEnv no_local{"LOCALAPPDATA", std::nullopt};
  testing::ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
  testing::PrivateBus bus{testing::PrivateBus::Stands::kSession};
  fs::path calls = dir.path() / "calls.log";
  pid_t daemon = -1;
};

TEST_F(Notify, TheFirstWritesTheIconAndSendsItsPathTheEntryAndTheEscapedBody) {
  const fs::path icon = dir.path() / "data" / "quelt" / "icon.png";
  ASSERT_EQ(toast_icon_path(), icon);
  ASSERT_FALSE(fs::exists(icon));
  testing::LogCapture log;
  toast_show("Quelt: someone is viewing this computer", "Sam &amp; &lt;Jo&gt; &quot;here&quot;");
  EXPECT_TRUE(read_all(icon) == app_icon_png()) << "not the embedded icon";
  EXPECT_EQ(fs::status(icon).permissions() & fs::perms::others_read, fs::perms::others_read);
  const std::string text = notified();
  EXPECT_NE(text.find("Notify \"Quelt\" 0 \"" + icon.string() + "\" \"Quelt: someone is viewing this computer\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"Sam &amp; &lt;Jo&gt; &quot;here&quot;\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"desktop-entry\": \"quelt\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"image-path\": \"" + icon.string() + "\""), std::string::npos) << text;
  EXPECT_EQ(log.text().find("couldn't show"), std::string::npos) << log.text();
}

TEST_F(Notify, AReplacedIconStaysAndTwoAtOnceLeaveTheEmbeddedBytes) {
  const fs::path icon = toast_icon_path();
  std::vector<std::thread> both;
  for (int i = 0; i < 2; ++i) both.emplace_back([] { toast_icon_ensure(); });
  for (auto& t : both) t.join();
  EXPECT_TRUE(read_all(icon) == app_icon_png()) << "not the embedded icon";
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(icon.parent_path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u) << "a temporary file was left";

  std::ofstream(icon, std::ios::trunc) << "mine";
  toast_show("title", "body");
  EXPECT_NE(notified().find("Notify"), std::string::npos);
  EXPECT_EQ(read_all(icon), "mine");
}

TEST(NotifyWithoutBus, OnlyTheLogLine) {
  testing::TempDir dir;
  testing::ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
  testing::ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").string());
  testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  testing::LogCapture log;
  toast_show("Quelt: someone is viewing this computer", "Sam · guest · just now");
  EXPECT_NE(log.text().find("notification: Quelt: someone is viewing this computer: Sam · guest · just now"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("couldn't show"), std::string::npos) << log.text();
  EXPECT_FALSE(fs::exists(dir.path() / "data" / "quelt"));
}

TEST(ToastEscape, FourCharactersAndNotTheApostrophe) {
  EXPECT_EQ(toast_escape(R"(Tom & "Jerry's" <pc> &amp;)"), "Tom &amp; &quot;Jerry's&quot; &lt;pc&gt; &amp;amp;");
}

TEST(ToastPost, WithoutASessionBusTheNotificationGoesToTheLog) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string keep = saved ? saved : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  quelt::testing::LogCapture log;
  toast_post("Quelt: someone is viewing this computer", "laptop & <co>");
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {
    seen = log.text().find("notification: Quelt: someone is viewing this computer: laptop &amp; &lt;co&gt;") !=
           std::string::npos;
    if (!seen) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(seen) << log.text();
  std::this_thread::sleep_for(50ms);  // the toast thread returns after its line
  if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
}

}  // namespace
}  // namespace quelt
