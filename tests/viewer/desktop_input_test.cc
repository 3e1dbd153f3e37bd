// The viewer engine against a host on the real desktop path of an Xvfb
// display that has no /dev/uinput: game pads are not offered, a viewer's pad
// events are turned away with the host's warning, and the session goes on:
// its click still reaches a window of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/runtime.h"
#include "testing/temp_dir.h"
#include "testing/x_client.h"
#include "testing/xvfb.h"
#include "tests/viewer/desktop_host.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::viewer {
namespace {

using namespace std::chrono_literals;

// A window over the whole screen that records the button presses it gets.
class Clicks {
 public:
  Clicks(const std::string& display, uint16_t w, uint16_t h) : x_(display) {
    if (!x_.ok()) return;
    win_ = x_.window(0, 0, w, h, 0x303030);
    const uint32_t mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE;
    xcb_change_window_attributes(x_.c(), win_, XCB_CW_EVENT_MASK, &mask);
    x_.sync();
    thread_ = std::thread([this] { run(); });
  }
  ~Clicks() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return x_.ok(); }
  struct Press {
    uint8_t button;
    int16_t x, y;
  };
  std::vector<Press> presses() {
    std::lock_guard lock(mu_);
    return presses_;
  }
  size_t releases() const { return releases_.load(); }

 private:
  void run() {
    pollfd p{xcb_get_file_descriptor(x_.c()), POLLIN, 0};
    while (!stop_) {
      ::poll(&p, 1, 50);
      while (xcb_generic_event_t* e = xcb_poll_for_event(x_.c())) {
        const uint8_t type = e->response_type & 0x7f;
        if (type == XCB_BUTTON_PRESS) {
          auto* b = reinterpret_cast<xcb_button_press_event_t*>(e);
          std::lock_guard lock(mu_);
          presses_.push_back({b->detail, b->root_x, b->root_y});
        } else if (type == XCB_BUTTON_RELEASE) {
          releases_.fetch_add(1);
        }
        std::free(e);
      }
    }
  }
  testing::XClient x_;
  xcb_window_t win_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Press> presses_;
  std::atomic<size_t> releases_{0};
};

bool uinput_usable() {
  const int fd = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST(ViewerOnTheDesktop, GamePadsAreNotAvailableWithoutUinputAndTheSessionGoesOn) {
  if (uinput_usable()) {
    GTEST_SKIP() << "/dev/uinput is usable here and the host has no way to be kept from it";
  }
  testing::Xvfb x("1280x720x24");
  QUELT_NEED_XVFB(x);
  Clicks clicks(x.display(), 1280, 720);
  ASSERT_TRUE(clicks.ok());
  testing::DesktopHost host(x.display());
  ASSERT_TRUE(host.start()) << host.log();
  EXPECT_TRUE(host.log_has("game controllers: off (")) << host.log();

  testing::TempDir viewer_dir;
  testing::ScopedEnv env("QUELT_CONFIG_DIR", viewer_dir.path().string());
  testing::ScopedEnv mute("QUELT_VIEWER_MUTE", "1");
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  auto target = parse_target(host.address() + "#t=" + testing::DesktopHost::kToken);
  ASSERT_TRUE(target);
  Viewer viewer = viewer_spawn(**runtime, *target);
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<LinkLive>(viewer.shared()->link_state.get()); }))
      << link_text(viewer.shared()->link_state.get()) << host.log();

  // The welcome does not offer game pads to this owner.
  auto welcome = viewer.shared()->host.welcome();
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->host_os, "linux");
  EXPECT_FALSE(welcome->features.gamepad);
  EXPECT_TRUE(welcome->perms.input);

  // The desktop is captured for this viewer, so the input has a display to land on,
  viewer.send_viewport({{1280, 720}});
  ASSERT_TRUE(host.child().wait_for([&] { return host.log_has("screen 0 (screen): capturing 1280x720"); }, 30s))
      << host.log();
  // and its picture reaches the viewer.
  EXPECT_TRUE(wait_until([&] { return viewer.shared()->stats.get().frames_total >= 1; })) << host.log();
  EXPECT_EQ(viewer.shared()->stats.get().width, 1280u);

  // A pad plugged in and pressed: turned away, with the reason in the log.
  viewer.send_event(Gamepad{0, 2, 0, 1.0f});
  viewer.send_event(Gamepad{0, 0, 0, 1.0f});
  viewer.send_event(Gamepad{0, 1, 1, -0.5f});
  EXPECT_TRUE(host.child().wait_for(
      [&] { return host.log_has("gamepad 0: virtual game controllers aren't available ("); }, 30s))
      << host.log();
  EXPECT_FALSE(host.log_has("virtual Xbox 360 controller ready")) << host.log();

  // The session goes on: a click in the middle of the screen reaches the window.
  viewer.send_event(MouseMove{0.25f, 0.75f, 0});
  viewer.send_event(MouseDown{0});
  viewer.send_event(MouseUp{0});
  ASSERT_TRUE(wait_until([&] { return !clicks.presses().empty() && clicks.releases() >= 1; }, 30s)) << host.log();
  const auto press = clicks.presses().front();
  EXPECT_EQ(press.button, 1);
  EXPECT_NEAR(press.x, 320, 2);
  EXPECT_NEAR(press.y, 540, 2);
  EXPECT_TRUE(std::holds_alternative<LinkLive>(viewer.shared()->link_state.get()));

  EXPECT_EQ(host.stop(), 0) << host.log();
}

}  // namespace
}  // namespace quelt::viewer
