// The host without --test: it captures the displays of $DISPLAY, or says
// plainly that there is no desktop and points to --test.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

}  // namespace
}  // namespace quelt
