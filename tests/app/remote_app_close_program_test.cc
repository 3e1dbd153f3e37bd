// `quelt-host app` as a new user starts it with QUELT_APP_CONNECT and
// QUELT_APP_TOKEN naming a running `quelt-host --test`, under Xvfb (xcb):
// once the view is Live and the host lists the viewer, closing the window
// as a window manager's close button does ends the app with 0, the host's
// `viewers` no longer lists it, and the host runs on.
#include <gtest/gtest.h>

#include <chrono>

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

// How many viewers the host's pipe lists (`viewers --json`); -1 without a list.
int viewers_listed(viewer::Host& host) {
  const testing::Outcome ran =
      testing::run_to_exit({"viewers", "--json"}, {"QUELT_CONFIG_DIR=" + host.config().string()}, seconds(30));
  const json parsed = json::parse(ran.out, nullptr, false);
  if (ran.code != 0 || !parsed.is_object() || !parsed.contains("viewers") || !parsed["viewers"].is_array()) return -1;
  return static_cast<int>(parsed["viewers"].size());
}

TEST(RemoteAppClose, ClosingTheWindowEndsTheAppAndTheHostSeesTheViewerLeave) {
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  testing::PrivateBus bus{testing::PrivateBus::Stands::kSession};
  if (!bus.running()) GTEST_SKIP() << bus.reason();
  testing::XClient client(x.display());
  ASSERT_TRUE(client.ok());
  viewer::Host host;
  host.start();
  ASSERT_EQ(viewers_listed(host), 0) << host.log();
  testing::TempDir config, home, runtime;
  std::ofstream(config / "app-setup-done") << "";

  Child app({"app"}, {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + runtime.path().string(),
                      "HOME=" + home.path().string(), "QUELT_CONFIG_DIR=" + config.path().string(),
                      "QUELT_NO_MENUBAR=1", "QUELT_VIEWER_MUTE=1", "QUELT_APP_CONNECT=" + host.address(),
                      "QUELT_APP_TOKEN=" + std::string(viewer::kToken)});
  const json config_answer = json::parse(viewer::curl_get(host.address() + "/config.json"), nullptr, false);
  ASSERT_TRUE(config_answer.is_object()) << host.log();
  const std::string named = config_answer.value("/self/name"_json_pointer, std::string()) + " \u00b7 Quelt";
  std::vector<xcb_window_t> windows;
  // Live: titled by the computer's name (the welcome's), streaming, and listed by the host.
  ASSERT_TRUE(viewer::wait_until(
      [&] {
        app.pump(0);
        windows = client.windows_of(static_cast<uint32_t>(app.pid()), named);
        return windows.size() == 1 || app.exited();
      },
      seconds(60)))
      << app.err();
  ASSERT_EQ(windows.size(), 1u) << app.err();
  ASSERT_TRUE(viewer::wait_until([&] { return host.log().find("first keyframe") != std::string::npos; }, seconds(60)))
      << host.log() << app.err();
  ASSERT_TRUE(viewer::wait_until([&] { return viewers_listed(host) == 1; }, seconds(30))) << host.log();

  const auto closed_at = std::chrono::steady_clock::now();
  client.close(windows[0]);
  EXPECT_EQ(app.wait(seconds(30)), 0) << app.err();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed_at);
  std::cout << "the app ended " << took.count() << " ms after the close\n";
  EXPECT_TRUE(viewer::wait_until([&] { return viewers_listed(host) == 0; }, seconds(30)))
      << "the host still lists the viewer\n"
      << host.log();
  // The host runs on: it still answers and a later listing works.
  EXPECT_FALSE(host.child().exited());
  EXPECT_TRUE(json::parse(viewer::curl_get(host.address() + "/config.json"), nullptr, false).is_object());
  host.stop();
}

}  // namespace
}  // namespace quelt
