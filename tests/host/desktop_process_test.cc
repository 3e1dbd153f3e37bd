// The host without --test: it captures the displays of $DISPLAY, or says
// plainly that there is no desktop and points to --test.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop/screen_blank.h"
#include "run_program.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"

namespace quelt {
namespace {

using testing::Child;
namespace fs = std::filesystem;

using testing::slurp;

std::vector<std::string> host_args(const testing::TempDir& dir) {
  return {
      "--log-dir",   (dir.path() / "logs").string(),       "--token-file", (dir.path() / "config" / "token").string(),
      "--http-port", std::to_string(testing::free_port()), "--wt-port",    std::to_string(testing::free_port())};
}

TEST(HostDesktop, WithoutADisplayTheHostSaysSoAndPointsToTestMode) {
  for (const char* display : {"DISPLAY=", "DISPLAY=:999"}) {
    testing::TempDir dir;
    Child host(host_args(dir), {"QUELT_CONFIG_DIR=" + (dir.path() / "config").string(), display});
    EXPECT_EQ(host.wait(), 1) << display;
    EXPECT_NE(host.err().find("Error: there is no desktop to capture ("), std::string::npos) << host.err();
    EXPECT_NE(host.err().find("or run it with --test for the test pattern"), std::string::npos) << host.err();
  }
}

TEST(HostDesktop, HostCapturesTheDisplaysOfTheXServer) {
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  ASSERT_TRUE(x.xrandr({"--setmonitor", "A", "960/254x1080/286+0+0", "screen"}));
  ASSERT_TRUE(x.xrandr({"--setmonitor", "B", "960/254x1080/286+960+0", "none"}));
  testing::TempDir dir;
  Child host(host_args(dir), {"QUELT_CONFIG_DIR=" + (dir.path() / "config").string(), "DISPLAY=" + x.display()});
  auto log = [&] { return slurp(dir.path() / "logs" / "host.log") + host.err(); };
  ASSERT_TRUE(host.wait_for(
      [&] { return log().find("desktop: the displays of X display " + x.display()) != std::string::npos; },
      std::chrono::seconds(60)))
      << log();
  EXPECT_NE(log().find("2 display(s)"), std::string::npos) << log();
  EXPECT_EQ(log().find("capture host (not built yet)"), std::string::npos);
  // A monitor added while the host runs is picked up by its display watch.
  ASSERT_TRUE(x.xrandr({"--setmonitor", "C", "640/169x480/127+0+0", "none"}));
  EXPECT_TRUE(host.wait_for([&] { return log().find("display 2 (C) added: 640x480 at 0, 0") != std::string::npos; },
                            std::chrono::seconds(60)))
      << log();
  ::kill(host.pid(), SIGTERM);
  EXPECT_EQ(host.wait(), 0);
}

// What a host whose privacy screen was up when it died left black is put
// back by the mode the supervisor runs after it, and by the next host's start.
TEST(HostDesktop, DisplaysAStoppedHostLeftBlackGetTheirGammaBack) {
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  testing::TempDir dir;
  const fs::path marker = dir.path() / "config" / "privacy-restore.json";
  // A real server's ramp: Xvfb starts with a black one.
  ASSERT_TRUE(x.xrandr({"--output", "screen", "--brightness", "1", "--gamma", "1:1:1"}));
  auto own = screen_ramps(x.display());
  ASSERT_TRUE(own && !own->empty()) << own.message();
  // Black, with the marker written, and never put back: as a killed host leaves it.
  auto leave_black = [&] {
    auto blank = ScreenBlank::open(x.display());
    ASSERT_TRUE(blank) << blank.message();
    ASSERT_TRUE((*blank)->blank());
    fs::create_directories(marker.parent_path());
    std::ofstream(marker) << blank_saved_text((*blank)->saved());
    auto now = screen_ramps(x.display());
    ASSERT_TRUE(now);
    EXPECT_NE(*now, *own);
  };
  const std::vector<std::string> env = {"QUELT_CONFIG_DIR=" + (dir.path() / "config").string(),
                                        "DISPLAY=" + x.display()};
  leave_black();
  Child put_back({"--quelt-privacy-restore"}, env);
  EXPECT_EQ(put_back.wait(), 0) << put_back.err();
  EXPECT_EQ(*screen_ramps(x.display()), *own);
  EXPECT_FALSE(fs::exists(marker));

  leave_black();
  Child host(host_args(dir), env);
  EXPECT_TRUE(host.wait_for([&] { return !fs::exists(marker) && *screen_ramps(x.display()) == *own; },
                            std::chrono::seconds(60)))
      << host.err();
  ::kill(host.pid(), SIGTERM);
  EXPECT_EQ(host.wait(), 0);
}

// A host started by hand and killed outright with its privacy screen up:
// no supervisor runs after it, and its local-input helper, which sees the
// host end, puts the displays back from the marker.
TEST(HostDesktop, AHostKilledWithPrivacyUpGivesTheDisplaysBack) {
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  ASSERT_TRUE(x.xrandr({"--output", "screen", "--brightness", "1", "--gamma", "1:1:1"}));
  auto own = screen_ramps(x.display());
  ASSERT_TRUE(own && !own->empty()) << own.message();
  testing::TempDir dir;
  const fs::path config = dir.path() / "config";
  const std::vector<std::string> env = {"QUELT_CONFIG_DIR=" + config.string(), "DISPLAY=" + x.display(),
                                        "HOME=" + (dir.path() / "home").string(),
                                        "XDG_RUNTIME_DIR=" + (dir.path() / "runtime").string()};
  fs::create_directories(dir.path() / "runtime");
  fs::permissions(dir.path() / "runtime", fs::perms::owner_all);
  std::vector<std::string> args = host_args(dir);
  const uint16_t http_port = testing::free_port();
  args[5] = std::to_string(http_port);  // --http-port
  Child host(args, env);
  auto log = [&] { return slurp(dir.path() / "logs" / "host.log") + host.err(); };
  ASSERT_TRUE(host.wait_for([&] { return log().find("WebTransport listening on") != std::string::npos; },
                            std::chrono::seconds(60)))
      << log();
  std::string token = slurp(config / "token");
  token.erase(token.find_last_not_of(" \r\n") + 1);
  Child viewer({"viewer-probe", "http://127.0.0.1:" + std::to_string(http_port), "--token", token, "--seconds", "60"},
               {"QUELT_CONFIG_DIR=" + (dir.path() / "viewer").string(), "HOME=" + (dir.path() / "home").string()});
  ASSERT_TRUE(host.wait_for([&] { return log().find("viewing: ") != std::string::npos; }, std::chrono::seconds(60)))
      << log() << viewer.err();
  auto black = [&] {
    auto now = screen_ramps(x.display());
    return now && !now->empty() &&
           std::all_of(now->front().red.begin(), now->front().red.end(), [](uint16_t v) { return v == 0; });
  };
  bool on = false;
  ASSERT_TRUE(host.wait_for(
      [&] {
        if (!on) on = testing::run_to_exit({"privacy", "on"}, env, std::chrono::seconds(60)).code == 0;
        return on && black();
      },
      std::chrono::seconds(60)))
      << log();
  ASSERT_TRUE(fs::exists(config / "privacy-restore.json"));

  ::kill(host.pid(), SIGKILL);
  EXPECT_EQ(host.wait(), 128 + SIGKILL);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until && *screen_ramps(x.display()) != *own) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(*screen_ramps(x.display()), *own);
  EXPECT_FALSE(fs::exists(config / "privacy-restore.json"));
}

}  // namespace
}  // namespace quelt
