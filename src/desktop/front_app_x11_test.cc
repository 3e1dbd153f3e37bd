// The front-app queries keep one X connection: against a server that
// restarted, the first query after it already answers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <optional>

#include "desktop/front_app.h"
#include "testing/xvfb.h"

namespace quelt {
namespace {

// A mapped override-redirect window on `display`, which the queries take for
// a popup; the connection that made it stays open while it is used.
struct Popup {
  explicit Popup(const std::string& display) : c(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(c) != 0) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    window = xcb_generate_id(c);
    const uint32_t values[] = {1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 50, 30, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the server has made it
  }
  ~Popup() { xcb_disconnect(c); }
  Popup(const Popup&) = delete;
  Popup& operator=(const Popup&) = delete;
  xcb_connection_t* c;
  xcb_window_t window = XCB_NONE;
};

TEST(FrontAppConnection, TheFirstQueryAfterTheXServerRestartedAnswers) {
  std::optional<testing::Xvfb> first(std::in_place, "640x480x24");
  QUELT_NEED_XVFB(*first);
  ::setenv("DISPLAY", first->display().c_str(), 1);
  {
    Popup popup(first->display());
    ASSERT_NE(popup.window, XCB_NONE);
    ASSERT_TRUE(is_popup_window(popup.window));  // the queries' connection is open to the first server
  }
  first.reset();

  testing::Xvfb second("640x480x24");
  QUELT_NEED_XVFB(second);
  ::setenv("DISPLAY", second.display().c_str(), 1);
  Popup popup(second.display());
  ASSERT_NE(popup.window, XCB_NONE);
  EXPECT_TRUE(is_popup_window(popup.window)) << "the query went to the server that had gone";
  EXPECT_TRUE(is_popup_window(popup.window));
  ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace quelt
