// `quelt-host app` as a person starts it, under Xvfb (xcb), told by
// QUELT_APP_CONNECT and QUELT_APP_TOKEN to open a real `quelt-host --test`:
// its window takes the computer's name, the host streams to it through the
// remote view's own library, a click of xdotool's inside the first display
// lands in the host's recorded input, and closing the window ends the
// host's session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/desktop_bus.h"
#include "testing/temp_dir.h"
#include "testing/x_client.h"
#include "testing/xvfb.h"
#include "tests/host/run_program.h"
#include "tests/viewer/probe_run.h"
#include "tests/viewer/test_host.h"

namespace quelt {
namespace {

using json = nlohmann::ordered_json;
using std::chrono::seconds;
using testing::Child;

TEST(RemoteViewProgram, OpensTheComputerClicksReachItAndClosingEndsTheSession) {
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  testing::PrivateBus bus{testing::PrivateBus::Stands::kSession};
  if (!bus.running()) GTEST_SKIP() << bus.reason();
  testing::XClient client(x.display());
  ASSERT_TRUE(client.ok());
  viewer::Host host;
  host.start();
  testing::TempDir config, home, runtime;
  std::ofstream(config / "app-setup-done") << "";

  Child app({"app"}, {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + runtime.path().string(),
                      "HOME=" + home.path().string(), "QUELT_CONFIG_DIR=" + config.path().string(),
                      "QUELT_NO_MENUBAR=1", "QUELT_VIEWER_MUTE=1", "QUELT_APP_CONNECT=" + host.address(),
                      "QUELT_APP_TOKEN=" + std::string(viewer::kToken)});
  const auto config_answer =
      nlohmann::ordered_json::parse(viewer::curl_get(host.address() + "/config.json"), nullptr, false);
  ASSERT_TRUE(config_answer.is_object()) << host.log();
  const std::string named = config_answer.value("/self/name"_json_pointer, std::string()) + " \u00b7 Quelt";
  std::vector<xcb_window_t> windows;
  ASSERT_TRUE(viewer::wait_until(
      [&] {
        app.pump(0);
        // Titled by the address until the welcome names the computer.
        windows = client.windows_of(static_cast<uint32_t>(app.pid()), "127.0.0.1 \u00b7 Quelt");
        if (windows.empty()) windows = client.windows_of(static_cast<uint32_t>(app.pid()), named);
        return windows.size() == 1 || app.exited();
      },
      seconds(60)))
      << app.err();
  ASSERT_EQ(windows.size(), 1u) << app.err();
  const xcb_window_t w = windows[0];
  // Streaming: the view asked for its displays' sizes and the video came.
  ASSERT_TRUE(viewer::wait_until([&] { return host.log().find("first keyframe") != std::string::npos; }, seconds(60)))
      << host.log() << app.err();
  // The view is the remote view's own library, loaded for it.
  {
    std::ifstream maps("/proc/" + std::to_string(app.pid()) + "/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    EXPECT_NE(mapped.find("lib/quelt/libquelt-app-remote.so"), std::string::npos);
  }

  // The screen stands right of the 216 px sidebar; the two test displays sit
  // side by side in it, centred: this point is well inside the first.
  const auto g = client.geometry(w);
  const int px = 216 + (g.width - 216) / 4, py = g.height / 2;
  const std::string click = "DISPLAY=" + x.display() + " xdotool mousemove --window " + std::to_string(w) + " " +
                            std::to_string(px) + " " + std::to_string(py) + " click 1";
  auto moved = [&] {
    for (const std::string& e : viewer::recorded(host)) {
      const json j = json::parse(e, nullptr, false);
      if (j.value("t", "") == "move" && j.value("stream", -1) == 0 && j.value("x", -1.0) > 0.2 &&
          j.value("x", -1.0) < 0.8 && j.value("y", -1.0) > 0.2 && j.value("y", -1.0) < 0.8)
        return true;
    }
    return false;
  };
  ASSERT_TRUE(viewer::wait_until(
      [&] {
        // Clicked again until the first counts: the view takes input once Live.
        if (std::system(click.c_str()) != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return moved() &&
               viewer::in_order(viewer::recorded(host), {R"({"t":"down","button":0})", R"({"t":"up","button":0})"});
      },
      seconds(60)))
      << viewer::curl_get(host.address() + "/test/input") << app.err();

  // The window closed: the app ends and with it the host's session.
  client.close(w);
  EXPECT_EQ(app.wait(seconds(30)), 0) << app.err();
  EXPECT_TRUE(viewer::wait_until([&] { return host.log().find("session ended") != std::string::npos; }, seconds(30)))
      << host.log();
  host.stop();
}

}  // namespace
}  // namespace quelt
