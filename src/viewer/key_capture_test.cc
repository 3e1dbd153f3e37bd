// The capture's rules over plain calls, then for real: an Xvfb of the test's
// own with a Xephyr nested in it, keys and motion typed through XTEST into
// Xephyr's window on the outer server, so they reach the inner server from
// its own keyboard and pointer as a person's would. Without Xephyr those
// tests skip, saying so.
#include "viewer/key_capture.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "input/key_map.h"
#include "testing/xephyr.h"
#include "testing/xvfb.h"

namespace quelt::viewer {
namespace {

using namespace std::chrono_literals;

// Linux input codes of the keys the tests press.
constexpr uint16_t kEsc = 1, kA = 30, kLeftCtrl = 29, kLeftAlt = 56, kLeftMeta = 125, kRightMeta = 126, kRightCtrl = 97,
                   kVolumeUp = 115;

struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<InputEvent> events;

  InputSink sink() {
    return [this](const InputEvent& e) {
      std::lock_guard lock(mutex);
      events.push_back(e);
      changed.notify_all();
    };
  }
  // Waits until at least `n` events came, then a little more for strays.
  std::vector<InputEvent> wait_for(size_t n, std::chrono::milliseconds linger = 100ms) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 5s, [&] { return events.size() >= n; });
    lock.unlock();
    std::this_thread::sleep_for(linger);
    lock.lock();
    return events;
  }
  // What came within `quiet`, for tests that expect nothing.
  std::vector<InputEvent> after(std::chrono::milliseconds quiet) {
    std::this_thread::sleep_for(quiet);
    std::lock_guard lock(mutex);
    return events;
  }
  std::vector<InputEvent> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
};

TEST(KeyCaptureRules, EveryKeyOfTheHostsTableAndBack) {
  int mapped = 0;
  for (uint16_t code = 0; code <= 126; ++code) {
    auto info = key_map_lookup(code);
    if (!info || info->position == 0) continue;
    const bool kept_here = code >= 71 && code <= 74;  // keypad Clear and the volume keys
    EXPECT_EQ(wire_keycode_for_position(info->position), kept_here ? std::nullopt : std::optional<uint16_t>(code))
        << code;
    mapped += kept_here ? 0 : 1;
  }
  EXPECT_GT(mapped, 100);
  EXPECT_EQ(wire_keycode_for_position(kVolumeUp), std::nullopt);
  EXPECT_EQ(wire_keycode_for_position(0), std::nullopt);
  EXPECT_EQ(wire_keycode_for_position(60000), std::nullopt);
}

TEST(KeyCaptureRules, SwapTradesCommandAndControlOnBothSides) {
  const std::pair<uint16_t, uint16_t> pairs[] = {{55, 59}, {59, 55}, {54, 62}, {62, 54}, {56, 56}, {0, 0}, {58, 58}};
  for (auto [from, to] : pairs) {
    EXPECT_EQ(swap_keycode(from, true), to) << from;
    EXPECT_EQ(swap_keycode(from, false), from) << from;
  }
  Recorder r;
  auto swap = std::make_shared<std::atomic<bool>>(true);
  KeyCapture capture(r.sink(), swap);
  for (uint16_t key : {kLeftMeta, kLeftCtrl, kRightMeta, kRightCtrl}) capture.key(key, true, false, false);
  swap->store(false);  // live, as the menu item changes
  for (uint16_t key : {kLeftMeta, kLeftCtrl, kRightMeta, kRightCtrl}) capture.key(key, true, false, false);
  EXPECT_EQ(r.take(), (std::vector<InputEvent>{KeyDown{59}, KeyDown{55}, KeyDown{62}, KeyDown{54}, KeyDown{55},
                                               KeyDown{59}, KeyDown{54}, KeyDown{62}}));
}

TEST(KeyCaptureRules, EscapeInjectedUnknownAndRelease) {
  Recorder r;
  KeyCapture capture(r.sink(), nullptr);
  EXPECT_EQ(capture.key(kLeftCtrl, true, false, false), KeyCapture::Outcome::kSent);
  EXPECT_EQ(capture.key(kLeftAlt, true, false, true), KeyCapture::Outcome::kSent);
  EXPECT_EQ(capture.key(kEsc, true, false, true), KeyCapture::Outcome::kEscape);
  EXPECT_EQ(capture.key(kEsc, true, false, false), KeyCapture::Outcome::kSent);  // Escape alone is a key
  EXPECT_EQ(capture.key(kA, true, true, false), KeyCapture::Outcome::kPassed);
  EXPECT_EQ(capture.key(kVolumeUp, true, false, false), KeyCapture::Outcome::kPassed);
  EXPECT_EQ(capture.key(kEsc, false, false, false), KeyCapture::Outcome::kSent);
  EXPECT_EQ(capture.key(kA, false, false, false), KeyCapture::Outcome::kSent);  // held before the capture
  EXPECT_EQ(r.take(), (std::vector<InputEvent>{KeyDown{59}, KeyDown{58}, KeyDown{53}, KeyUp{53}, KeyUp{0}}));
  capture.release_all();
  EXPECT_EQ(r.take(), (std::vector<InputEvent>{KeyUp{58}, KeyUp{59}}));
  capture.release_all();
  EXPECT_TRUE(r.take().empty());
  EXPECT_FALSE(capture.move(0, 0));
  EXPECT_TRUE(capture.move(5, -2));
  EXPECT_EQ(r.take(), (std::vector<InputEvent>{MouseMoveBy{5.0f, -2.0f}}));
}

TEST(KeyCaptureRules, NoDisplayNoCapture) {
  Recorder r;
  EXPECT_FALSE(viewer_hook_keys(
      1, ":65000", r.sink(), [] {}, nullptr, nullptr));
  viewer_unhook_keys();  // nothing to end
  EXPECT_TRUE(r.take().empty());
}

// An xcb connection the test drives.
struct Conn {
  explicit Conn(const std::string& display) : c(xcb_connect(display.c_str(), nullptr)) {
    if (!xcb_connection_has_error(c)) root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  }
  ~Conn() { xcb_disconnect(c); }
  bool ok() const { return xcb_connection_has_error(c) == 0; }

  xcb_window_t window() {
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 10, 10, 200, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(c, w);
    sync();
    return w;
  }
  void focus(xcb_window_t w) {
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
    sync();
  }
  void key(uint8_t keycode, bool down) {
    xcb_test_fake_input(c, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
  }
  void pointer_to(int16_t x, int16_t y) {
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, x, y, 0);
    sync();
  }
  void button(uint8_t number, bool down) {
    xcb_test_fake_input(c, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, number, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
  }
  std::pair<int, int> pointer() {
    auto* r = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    std::pair<int, int> at{r ? r->root_x : -1, r ? r->root_y : -1};
    std::free(r);
    return at;
  }
  // The top-most window on the outer server: the Xephyr started last.
  xcb_window_t top_child() {
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    xcb_window_t w = XCB_NONE;
    if (tree && xcb_query_tree_children_length(tree) > 0) {
      w = xcb_query_tree_children(tree)[xcb_query_tree_children_length(tree) - 1];
    }
    std::free(tree);
    return w;
  }
  void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

  xcb_connection_t* c;
  xcb_window_t root = 0;
};

// X keycodes (evdev rules) of the keys the tests type on the outer server.
constexpr uint8_t kXa = 38, kXShiftL = 50, kXCtrlL = 37, kXAltL = 64, kXEsc = 9, kXSuperL = 133, kXTab = 23;

class KeyCaptureX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    outer_ = new testing::Xvfb("1024x768x24");
    if (outer_->ok()) inner_ = new testing::Xephyr(outer_->display());
  }
  static void TearDownTestSuite() {
    delete inner_;
    delete outer_;
    inner_ = nullptr;
    outer_ = nullptr;
  }
  void SetUp() override {
    if (!outer_->ok()) GTEST_SKIP() << "no outer X server: " << outer_->reason();
    if (!inner_->ok()) GTEST_SKIP() << "no nested X server: " << inner_->reason();
    out_ = std::make_unique<Conn>(outer_->display());
    in_ = std::make_unique<Conn>(inner_->display());
    ASSERT_TRUE(out_->ok() && in_->ok());
    // Xephyr's window holds the outer focus, so what the test types there
    // comes out of Xephyr's own keyboard on the inner server.
    xephyr_window_ = out_->top_child();
    ASSERT_NE(xephyr_window_, XCB_NONE);
    out_->focus(xephyr_window_);
    window_ = in_->window();
    in_->focus(window_);
  }
  void TearDown() override { viewer_unhook_keys(); }

  bool hook(std::shared_ptr<std::atomic<bool>> swap = nullptr, std::shared_ptr<std::atomic<bool>> relative = nullptr) {
    const bool ok = viewer_hook_keys(
        window_, inner_->display(), rec_.sink(), [this] { escapes_.fetch_add(1); }, swap, relative);
    std::this_thread::sleep_for(200ms);  // the capture thread takes its grab
    return ok;
  }
  void tap(uint8_t keycode) {
    out_->key(keycode, true);
    out_->key(keycode, false);
  }

  static testing::Xvfb* outer_;
  static testing::Xephyr* inner_;
  std::unique_ptr<Conn> out_, in_;
  xcb_window_t xephyr_window_ = XCB_NONE, window_ = XCB_NONE;
  Recorder rec_;
  std::atomic<int> escapes_{0};
};
testing::Xvfb* KeyCaptureX11::outer_ = nullptr;
testing::Xephyr* KeyCaptureX11::inner_ = nullptr;

TEST_F(KeyCaptureX11, KeysArriveWithTheirWireKeycodes) {
  // A window manager's stand-in holds Super and Alt+Tab on the root.
  Conn wm(inner_->display());
  xcb_grab_key(wm.c, 1, wm.root, XCB_MOD_MASK_ANY, kXSuperL, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  xcb_grab_key(wm.c, 1, wm.root, XCB_MOD_MASK_1, kXTab, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  wm.sync();
  ASSERT_TRUE(hook());
  tap(kXa);
  out_->key(kXAltL, true);
  tap(kXTab);
  out_->key(kXAltL, false);
  tap(kXSuperL);
  EXPECT_EQ(rec_.wait_for(8), (std::vector<InputEvent>{KeyDown{0}, KeyUp{0}, KeyDown{58}, KeyDown{48}, KeyUp{48},
                                                       KeyUp{58}, KeyDown{55}, KeyUp{55}}));
  // They reached the host, not the window manager.
  int wm_keys = 0;
  while (xcb_generic_event_t* ev = xcb_poll_for_event(wm.c)) {
    wm_keys += (ev->response_type & 0x7f) == XCB_KEY_PRESS;
    std::free(ev);
  }
  EXPECT_EQ(wm_keys, 0);
}

TEST_F(KeyCaptureX11, WithTheSwapLeftSuperIsControl) {
  ASSERT_TRUE(hook(std::make_shared<std::atomic<bool>>(true)));
  tap(kXSuperL);
  tap(kXCtrlL);
  EXPECT_EQ(rec_.wait_for(4), (std::vector<InputEvent>{KeyDown{59}, KeyUp{59}, KeyDown{55}, KeyUp{55}}));
}

TEST_F(KeyCaptureX11, CtrlAltEscRunsTheEscapeActionWithoutSendingEscape) {
  ASSERT_TRUE(hook());
  out_->key(kXCtrlL, true);
  out_->key(kXAltL, true);
  out_->key(kXEsc, true);
  auto events = rec_.wait_for(2, 300ms);
  EXPECT_EQ(events, (std::vector<InputEvent>{KeyDown{59}, KeyDown{58}}));
  EXPECT_EQ(escapes_.load(), 1);
  out_->key(kXEsc, false);
  out_->key(kXAltL, false);
  out_->key(kXCtrlL, false);
}

TEST_F(KeyCaptureX11, RemovalSendsTheHeldKeysUp) {
  ASSERT_TRUE(hook());
  out_->key(kXShiftL, true);
  out_->key(kXa, true);
  EXPECT_EQ(rec_.wait_for(2), (std::vector<InputEvent>{KeyDown{56}, KeyDown{0}}));
  rec_.take();
  viewer_unhook_keys();
  const auto ups = rec_.take();
  // The set's order: both, once each, nothing more.
  EXPECT_TRUE(ups == (std::vector<InputEvent>{KeyUp{0}, KeyUp{56}}) ||
              ups == (std::vector<InputEvent>{KeyUp{56}, KeyUp{0}}));
  out_->key(kXa, false);
  out_->key(kXShiftL, false);
}

TEST_F(KeyCaptureX11, InjectedKeysAreNotCaptured) {
  ASSERT_TRUE(hook());
  in_->key(kXa, true);  // XTEST straight into the inner server
  in_->key(kXa, false);
  EXPECT_TRUE(rec_.after(300ms).empty());
  tap(kXa);  // while the real keyboard still is
  EXPECT_EQ(rec_.wait_for(2), (std::vector<InputEvent>{KeyDown{0}, KeyUp{0}}));
}

TEST_F(KeyCaptureX11, NothingIsCapturedForAnotherWindow) {
  ASSERT_TRUE(hook());
  out_->key(kXShiftL, true);
  EXPECT_EQ(rec_.wait_for(1), (std::vector<InputEvent>{KeyDown{56}}));
  rec_.take();
  const xcb_window_t other = in_->window();
  in_->focus(other);
  // The focus gone, the held key goes up on the host.
  EXPECT_EQ(rec_.wait_for(1), (std::vector<InputEvent>{KeyUp{56}}));
  out_->key(kXShiftL, false);
  rec_.take();
  std::this_thread::sleep_for(200ms);
  tap(kXa);
  EXPECT_TRUE(rec_.after(300ms).empty());
  // The focus back: captured again.
  in_->focus(window_);
  std::this_thread::sleep_for(200ms);
  tap(kXa);
  EXPECT_EQ(rec_.wait_for(2), (std::vector<InputEvent>{KeyDown{0}, KeyUp{0}}));
}

TEST_F(KeyCaptureX11, RelativeMovesHoldThePointerAndLeaveItsButtons) {
  const uint32_t buttons = XCB_EVENT_MASK_BUTTON_PRESS;
  xcb_change_window_attributes(in_->c, window_, XCB_CW_EVENT_MASK, &buttons);
  out_->pointer_to(100, 100);  // over the window on the inner server
  std::this_thread::sleep_for(100ms);
  const auto held = in_->pointer();
  auto relative = std::make_shared<std::atomic<bool>>(true);
  ASSERT_TRUE(hook(nullptr, relative));
  out_->pointer_to(105, 98);
  EXPECT_EQ(rec_.wait_for(1, 300ms), (std::vector<InputEvent>{MouseMoveBy{5.0f, -2.0f}}));
  EXPECT_EQ(in_->pointer(), held);
  // A click still reaches the window: buttons are never captured.
  out_->button(1, true);
  out_->button(1, false);
  std::this_thread::sleep_for(100ms);
  int clicks = 0;
  while (xcb_generic_event_t* ev = xcb_poll_for_event(in_->c)) {
    clicks += (ev->response_type & 0x7f) == XCB_BUTTON_PRESS;
    std::free(ev);
  }
  EXPECT_EQ(clicks, 1);
  // With the flag off the pointer is this computer's again.
  rec_.take();
  relative->store(false);
  std::this_thread::sleep_for(150ms);
  out_->pointer_to(120, 90);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(rec_.take().empty());
  EXPECT_NE(in_->pointer(), held);
}

TEST_F(KeyCaptureX11, AKeyboardHeldByAnotherClientIsTakenOnceLetGo) {
  Conn other(inner_->display());
  auto* held = xcb_grab_keyboard_reply(
      other.c, xcb_grab_keyboard(other.c, 1, other.root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
      nullptr);
  ASSERT_TRUE(held && held->status == XCB_GRAB_STATUS_SUCCESS);
  std::free(held);
  ASSERT_TRUE(hook());
  tap(kXa);
  EXPECT_TRUE(rec_.after(200ms).empty());
  xcb_ungrab_keyboard(other.c, XCB_CURRENT_TIME);
  other.sync();
  std::this_thread::sleep_for(200ms);
  tap(kXa);
  EXPECT_EQ(rec_.wait_for(2), (std::vector<InputEvent>{KeyDown{0}, KeyUp{0}}));
}

TEST_F(KeyCaptureX11, AServerThatGoesAwaySendsTheHeldKeysUp) {
  // The capture may still write to the stopped server: a broken pipe there
  // is the error it reads, not the end of this test's process.
  ::signal(SIGPIPE, SIG_IGN);
  testing::Xephyr gone(outer_->display());
  ASSERT_TRUE(gone.ok()) << gone.reason();
  Conn inner(gone.display());
  out_->focus(out_->top_child());
  const xcb_window_t w = inner.window();
  inner.focus(w);
  Recorder r;
  ASSERT_TRUE(viewer_hook_keys(
      w, gone.display(), r.sink(), [] {}, nullptr, nullptr));
  std::this_thread::sleep_for(200ms);
  out_->key(kXShiftL, true);
  EXPECT_EQ(r.wait_for(1), (std::vector<InputEvent>{KeyDown{56}}));
  gone.stop();
  EXPECT_EQ(r.wait_for(2), (std::vector<InputEvent>{KeyDown{56}, KeyUp{56}}));
  out_->key(kXShiftL, false);
  viewer_unhook_keys();
  EXPECT_EQ(r.take(), (std::vector<InputEvent>{KeyDown{56}, KeyUp{56}}));  // nothing twice
}

}  // namespace
}  // namespace quelt::viewer
