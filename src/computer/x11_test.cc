// An agent's click and keys on a real X server: the pointer lands where an
// X client reads it, and the keys reach a small window with the focus.
#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "computer/actions.h"
#include "computer/questions.h"
#include "computer/test_fakes.h"
#include "desktop/x11_input.h"
#include "input/x11_injector.h"
#include "testing/temp_dir.h"
#include "testing/x_client.h"
#include "testing/xvfb.h"

namespace quelt::computer {
namespace {

using namespace std::chrono_literals;

struct Seen {
  std::vector<uint8_t> presses;  // keycodes of key presses, in order
  int buttons = 0;
  int16_t button_x = -1, button_y = -1;
};

// Reads the window's events until `enough` holds or a second passes.
Seen read_events(xcb_connection_t* c, const std::function<bool(const Seen&)>& enough) {
  Seen seen;
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (!enough(seen) && std::chrono::steady_clock::now() < until) {
    xcb_generic_event_t* ev = xcb_poll_for_event(c);
    if (ev == nullptr) {
      pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&p, 1, 10);
      continue;
    }
    const uint8_t type = ev->response_type & 0x7f;
    auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
    if (type == XCB_KEY_PRESS) seen.presses.push_back(k->detail);
    if (type == XCB_BUTTON_PRESS) {
      ++seen.buttons;
      seen.button_x = k->root_x;
      seen.button_y = k->root_y;
    }
    std::free(ev);
  }
  return seen;
}

TEST(AgentOnX11, ClickLandsAndKeysArrive) {
  testing::Xvfb xvfb("1280x800x24");
  QUELT_NEED_XVFB(xvfb);
  auto sink = x11_input_open(xvfb.display());
  ASSERT_TRUE(sink.ok()) << sink.message();
  auto injector = std::make_shared<X11Injector>(std::move(*sink), 0, [](uint32_t d) -> std::optional<ScreenRect> {
    if (d == 0) return ScreenRect{0, 0, 1280, 800};
    return std::nullopt;
  });
  auto displays = std::make_shared<FakeDisplays>();
  displays->list = {display(0, 1280, 800, 0, true)};
  AgentServices services;
  services.context.displays = displays;
  services.context.with_input = [injector](const std::function<void(InputInjector&)>& fn) { fn(*injector); };
  testing::TempDir dir;
  services.questions = std::make_shared<QuestionBoard>(dir.path() / "agent-status.json");

  // A small window in the middle holds the focus.
  testing::XClient x(xvfb.display());
  ASSERT_TRUE(x.ok());
  const xcb_window_t win = x.window(540, 300, 200, 200, 0x336699);
  const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS;
  xcb_change_window_attributes(x.c(), win, XCB_CW_EVENT_MASK, &mask);
  xcb_set_input_focus(x.c(), XCB_INPUT_FOCUS_POINTER_ROOT, win, XCB_CURRENT_TIME);
  x.sync();

  auto click = messages::action_from_text(R"({"action":"click","x":640,"y":400})");
  ASSERT_TRUE(click);
  ASSERT_TRUE(agent_act(services, AgentCall{}, *click));
  auto pointer = xcb_query_pointer_reply(x.c(), xcb_query_pointer(x.c(), x.root()), nullptr);
  ASSERT_NE(pointer, nullptr);
  EXPECT_EQ(pointer->root_x, 640);
  EXPECT_EQ(pointer->root_y, 400);
  std::free(pointer);
  Seen pressed = read_events(x.c(), [](const Seen& s) { return s.buttons > 0; });
  EXPECT_EQ(pressed.buttons, 1);
  EXPECT_EQ(pressed.button_x, 640);
  EXPECT_EQ(pressed.button_y, 400);

  auto keys = messages::action_from_text(R"({"action":"key","keys":"shift+a"})");
  ASSERT_TRUE(keys);
  ASSERT_TRUE(agent_act(services, AgentCall{}, *keys));
  auto typed = messages::action_from_text(R"({"action":"type","text":"b"})");
  ASSERT_TRUE(typed);
  ASSERT_TRUE(agent_act(services, AgentCall{}, *typed));
  Seen arrived = read_events(x.c(), [](const Seen& s) { return s.presses.size() >= 3; });
  // Shift (evdev 50), A (38), then B (56): the keys reach the window in order.
  EXPECT_EQ(arrived.presses, (std::vector<uint8_t>{50, 38, 56}));
}

}  // namespace
}  // namespace quelt::computer
