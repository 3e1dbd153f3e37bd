#include "desktop/screensaver.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/screensaver.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "testing/xvfb.h"

namespace quelt {
namespace {

// Whether the server's screen saver is on now, seen from a client of its own.
bool saver_on(const std::string& display) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display.c_str(), &screen);
  const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto* info = xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, root->root), nullptr);
  const bool on = info != nullptr && info->state == XCB_SCREENSAVER_STATE_ON;
  std::free(info);
  xcb_disconnect(c);
  return on;
}

void saver_after_one_second(const std::string& display) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display.c_str(), &screen);
  xcb_set_screen_saver(c, 1, 0, XCB_BLANKING_PREFERRED, XCB_EXPOSURES_DEFAULT);
  xcb_flush(c);
  xcb_disconnect(c);
}

TEST(ScreenSaver, SuspendedWhileTheHostRunsAndBackAfter) {
  testing::Xvfb x;
  if (!x.ok()) GTEST_SKIP() << x.reason();
  pid_t child = ::fork();
  if (child == 0) {
    if (!x11_screensaver_suspend(x.display())) ::_exit(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    ::_exit(0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  saver_after_one_second(x.display());
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_FALSE(saver_on(x.display()));
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The suspension went with the process: the idle server blanks after a
  // second. Setting the timeout again starts the server's timer afresh (one
  // armed while the saver was suspended may not be looked at again). One
  // client sets it and keeps looking, so no new connection reads as activity;
  // the deadline is generous for a loaded machine.
  int screen = 0;
  xcb_connection_t* c = xcb_connect(x.display().c_str(), &screen);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_set_screen_saver(c, 1, 0, XCB_BLANKING_PREFERRED, XCB_EXPOSURES_DEFAULT);
  bool on = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!on && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    auto* info = xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, root), nullptr);
    on = info != nullptr && info->state == XCB_SCREENSAVER_STATE_ON;
    std::free(info);
  }
  xcb_disconnect(c);
  EXPECT_TRUE(on);
}

TEST(ScreenSaver, NoDisplayIsAnError) { EXPECT_FALSE(x11_screensaver_suspend(std::string(":987"))); }

}  // namespace
}  // namespace quelt
