// Injection through XTEST into an Xvfb server of the test's own, checked by
// a client of the test's own that records what its window receives.
#include "desktop/x11_input.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "desktop/desktop.h"
#include "input/x11_injector.h"
#include "testing/x_client.h"
#include "testing/xvfb.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

struct XEvent {
  uint8_t type = 0;      // XCB_KEY_PRESS ... XCB_MOTION_NOTIFY
  uint8_t detail = 0;    // keycode or button
  int16_t x = 0, y = 0;  // root position
  uint16_t state = 0;
  uint32_t keysym = 0;  // keys: the symbol at the level the state selects, read when the event came
};

// A window over the whole screen with the keyboard focus, recording its
// events on a thread of its own.
class Recorder {
 public:
  Recorder(const std::string& display, uint16_t w, uint16_t h) : x_(display) {
    if (!x_.ok()) return;
    win_ = x_.window(0, 0, w, h, 0x202020);
    const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                          XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
    xcb_change_window_attributes(x_.c(), win_, XCB_CW_EVENT_MASK, &mask);
    xcb_set_input_focus(x_.c(), XCB_INPUT_FOCUS_POINTER_ROOT, win_, XCB_CURRENT_TIME);
    x_.sync();
    thread_ = std::thread([this] { run(); });
  }
  ~Recorder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return x_.ok(); }

  std::vector<XEvent> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  // Waits until `done` holds for the events so far; false on timeout.
  bool wait(const std::function<bool(const std::vector<XEvent>&)>& done, std::chrono::milliseconds t = 5s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, t, [&] { return done(events_); });
  }
  size_t count(uint8_t type) {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& e : events_) n += e.type == type;
    return n;
  }
  // The text the key presses spell, modifiers left out, Return as a line feed.
  static std::string spell(const std::vector<XEvent>& events) {
    std::string out;
    for (const auto& e : events) {
      if (e.type != XCB_KEY_PRESS) continue;
      if (e.keysym == 0xff0d) {
        out += '\n';
      } else if (e.keysym >= 0x20 && e.keysym < 0x100) {
        text::utf8_append(out, static_cast<char32_t>(e.keysym));
      } else if ((e.keysym & 0xff000000u) == 0x01000000u) {
        text::utf8_append(out, static_cast<char32_t>(e.keysym & 0xffffff));
      }
    }
    return out;
  }
  std::pair<int16_t, int16_t> pointer() {
    x11_reply<xcb_query_pointer_reply_t> r(xcb_query_pointer_reply(x_.c(), xcb_query_pointer(x_.c(), win_), nullptr));
    return r ? std::pair<int16_t, int16_t>{r->root_x, r->root_y} : std::pair<int16_t, int16_t>{-1, -1};
  }
  // Keys and buttons the server has down now.
  int keys_down() {
    x11_reply<xcb_query_keymap_reply_t> r(xcb_query_keymap_reply(x_.c(), xcb_query_keymap(x_.c()), nullptr));
    int n = 0;
    for (uint8_t byte : r->keys) n += __builtin_popcount(byte);
    return n;
  }
  uint16_t button_mask() {
    x11_reply<xcb_query_pointer_reply_t> r(xcb_query_pointer_reply(x_.c(), xcb_query_pointer(x_.c(), win_), nullptr));
    return r ? static_cast<uint16_t>(r->mask & 0x1f00) : 0xffff;
  }

 private:
  template <class T>
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  template <class T>
  using x11_reply = std::unique_ptr<T, Free<T>>;

  uint32_t keysym_of(uint8_t keycode, uint16_t state) {
    x11_reply<xcb_get_keyboard_mapping_reply_t> r(
        xcb_get_keyboard_mapping_reply(x_.c(), xcb_get_keyboard_mapping(x_.c(), keycode, 1), nullptr));
    if (!r || r->keysyms_per_keycode == 0) return 0;
    const xcb_keysym_t* s = xcb_get_keyboard_mapping_keysyms(r.get());
    if ((state & XCB_MOD_MASK_SHIFT) && r->keysyms_per_keycode > 1 && s[1] != 0) return s[1];
    return s[0];
  }

  void run() {
    const int fd = xcb_get_file_descriptor(x_.c());
    while (!stop_) {
      xcb_generic_event_t* ev = xcb_poll_for_event(x_.c());
      if (ev == nullptr) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 10);
        continue;
      }
      XEvent e;
      e.type = ev->response_type & 0x7f;
      if (e.type >= XCB_KEY_PRESS && e.type <= XCB_MOTION_NOTIFY) {
        // Key, button and motion events share this layout.
        auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
        e.detail = k->detail;
        e.x = k->root_x;
        e.y = k->root_y;
        e.state = k->state;
        if (e.type == XCB_KEY_PRESS || e.type == XCB_KEY_RELEASE) e.keysym = keysym_of(k->detail, k->state);
        {
          std::lock_guard lock(mu_);
          events_.push_back(e);
        }
        cv_.notify_all();
      }
      std::free(ev);
    }
  }

  testing::XClient x_;
  xcb_window_t win_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<XEvent> events_;
};

struct Rig {
  testing::Xvfb x{"3840x1080x24"};
  std::unique_ptr<Recorder> rec;
  std::unique_ptr<X11Injector> inj;
  std::vector<OutputEntry> outputs;

  // Two monitors side by side, found through RandR as the host finds them.
  bool start(PenDeviceFactory pen = {}) {
    if (!x.ok()) return false;
    EXPECT_TRUE(x.xrandr({"--setmonitor", "A", "1920/508x1080/286+0+0", "screen"}));
    EXPECT_TRUE(x.xrandr({"--setmonitor", "B", "1920/508x1080/286+1920+0", "none"}));
    auto listed = x11_capture_platform(x.display())->list_outputs();
    EXPECT_TRUE(listed.ok());
    if (!listed.ok()) return false;
    outputs = *listed;
    rec = std::make_unique<Recorder>(x.display(), 3840, 1080);
    auto sink = x11_input_open(x.display());
    EXPECT_TRUE(sink.ok()) << sink.message();
    if (!sink.ok()) return false;
    inj = std::make_unique<X11Injector>(
        std::move(*sink), 0,
        [this](uint32_t i) -> std::optional<ScreenRect> {
          if (i >= outputs.size()) return std::nullopt;
          const auto& o = outputs[i];
          return ScreenRect{o.x, o.y, o.width, o.height};
        },
        std::move(pen));
    return rec->ok();
  }
  size_t index_of(const std::string& name) const {
    for (size_t i = 0; i < outputs.size(); ++i) {
      if (outputs[i].name == name) return i;
    }
    return 99;
  }
};

// The server handles each client's requests in turn: what the injector sent
// may not be done when the recorder asks.
bool eventually(const std::function<bool()>& done) {
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

bool has(const std::vector<XEvent>& es, uint8_t type, uint8_t detail) {
  for (const auto& e : es) {
    if (e.type == type && e.detail == detail) return true;
  }
  return false;
}

TEST(X11Input, AbsoluteMovesOverTwoMonitorsAndRelativeMoves) {
  Rig rig;
  QUELT_NEED_XVFB(rig.x);
  ASSERT_TRUE(rig.start());
  const auto a = static_cast<uint32_t>(rig.index_of("A")), b = static_cast<uint32_t>(rig.index_of("B"));
  ASSERT_LT(a, 2u);
  ASSERT_LT(b, 2u);
  rig.inj->set_stream_displays({a, b});
  struct Case {
    MouseMove move;
    int16_t x, y;
  };
  const Case cases[] = {
      {{0.5f, 0.5f, 0}, 960, 540},    // middle of A
      {{0.5f, 0.5f, 1}, 2880, 540},   // middle of B
      {{1.0f, 1.0f, 1}, 3839, 1079},  // B's last pixel
      {{0.0f, 0.25f, 5}, 0, 270},     // no stream 5: the first display
  };
  for (const auto& c : cases) {
    rig.inj->handle_event(c.move);
    EXPECT_TRUE(rig.rec->wait([&](const auto& es) {
      return !es.empty() && es.back().type == XCB_MOTION_NOTIFY && es.back().x == c.x && es.back().y == c.y;
    })) << c.x
        << "," << c.y;
    EXPECT_EQ(rig.rec->pointer(), (std::pair<int16_t, int16_t>{c.x, c.y}));
  }
  rig.inj->move_to_display(b, 0.0f, 0.0f);
  EXPECT_TRUE(rig.rec->wait([](const auto& es) { return es.back().x == 1920 && es.back().y == 0; }));
  rig.inj->handle_event(MouseMoveBy{15.0f, 7.4f});
  EXPECT_TRUE(rig.rec->wait([](const auto& es) { return es.back().x == 1935 && es.back().y == 7; }));
  rig.inj->handle_event(MouseMoveBy{-40.0f, 0.0f});
  EXPECT_TRUE(rig.rec->wait([](const auto& es) { return es.back().x == 1895 && es.back().y == 7; }));
}

TEST(X11Input, ClicksAndWheel) {
  Rig rig;
  QUELT_NEED_XVFB(rig.x);
  ASSERT_TRUE(rig.start());
  rig.inj->handle_event(MouseMove{0.25f, 0.25f, 0});
  rig.inj->handle_event(MouseDown{0});
  rig.inj->handle_event(MouseUp{0});
  rig.inj->handle_event(MouseDown{2});
  rig.inj->handle_event(MouseUp{2});
  rig.inj->handle_event(MouseDown{1});
  rig.inj->handle_event(MouseUp{1});
  rig.inj->handle_event(Scroll{0, 80});     // two notches down
  rig.inj->handle_event(Scroll{0, -20});    // half a notch up: carried
  rig.inj->handle_event(Scroll{-40, -20});  // the other half, and one notch left
  rig.inj->handle_event(Scroll{40, 0});
  auto want = std::vector<uint8_t>{1, 3, 2, 5, 5, 4, 6, 7};
  EXPECT_TRUE(rig.rec->wait([&](const auto& es) {
    std::vector<uint8_t> presses;
    for (const auto& e : es) {
      if (e.type == XCB_BUTTON_PRESS) presses.push_back(e.detail);
    }
    return presses == want;
  }));
  EXPECT_TRUE(eventually([&] { return rig.rec->count(XCB_BUTTON_RELEASE) == want.size(); }));
}

TEST(X11Input, APenWithoutItsDeviceDrawsAsTheMouse) {
  Rig rig;
  QUELT_NEED_XVFB(rig.x);
  int tried = 0;
  ASSERT_TRUE(rig.start([&tried](int32_t, int32_t) -> Result<std::unique_ptr<PenDevice>> {
    ++tried;
    return make_error("/dev/uinput can't be opened");
  }));
  rig.inj->handle_event(Pen{true, 0.7f, 5, 5, 0});
  rig.inj->handle_event(MouseMove{0.25f, 0.25f, 0});
  rig.inj->handle_event(MouseDown{0});
  rig.inj->handle_event(MouseMove{0.3f, 0.3f, 0});
  rig.inj->handle_event(MouseUp{0});
  rig.inj->handle_event(Pen{false, 0, 0, 0, 0});
  EXPECT_EQ(tried, 1);
  EXPECT_TRUE(rig.rec->wait([](const auto& es) {
    std::vector<std::string> seen;
    for (const auto& e : es) {
      if (e.type == XCB_BUTTON_PRESS || e.type == XCB_BUTTON_RELEASE || e.type == XCB_MOTION_NOTIFY) {
        seen.push_back(std::to_string(e.type) + " " + std::to_string(e.detail) + " " + std::to_string(e.x) + " " +
                       std::to_string(e.y));
      }
    }
    const auto ev = [](uint8_t type, uint8_t detail, int x, int y) {
      return std::to_string(type) + " " + std::to_string(detail) + " " + std::to_string(x) + " " + std::to_string(y);
    };
    std::vector<std::string> want = {ev(XCB_MOTION_NOTIFY, 0, 480, 270), ev(XCB_BUTTON_PRESS, 1, 480, 270),
                                     ev(XCB_MOTION_NOTIFY, 0, 576, 324), ev(XCB_BUTTON_RELEASE, 1, 576, 324)};
    return seen == want;
  }));
}

TEST(X11Input, KeysWithModifiers) {
  Rig rig;
  QUELT_NEED_XVFB(rig.x);
  ASSERT_TRUE(rig.start());
  rig.inj->handle_event(KeyDown{0x38});  // Shift
  rig.inj->handle_event(KeyDown{0x00});  // A
  rig.inj->handle_event(KeyUp{0x00});
  rig.inj->handle_event(KeyUp{0x38});
  rig.inj->handle_event(KeyDown{0x3B});  // Ctrl
  rig.inj->handle_event(KeyDown{0x08});  // C
  rig.inj->handle_event(KeyUp{0x08});
  rig.inj->handle_event(KeyUp{0x3B});
  rig.inj->handle_event(KeyDown{0x7E});  // Up
  rig.inj->handle_event(KeyUp{0x7E});
  ASSERT_TRUE(rig.rec->wait(
      [](const auto& es) { return !es.empty() && es.back().type == XCB_KEY_RELEASE && es.back().keysym == 0xff52; }));
  std::vector<std::pair<uint32_t, uint16_t>> presses;  // keysym, modifier state
  for (const auto& e : rig.rec->events()) {
    if (e.type == XCB_KEY_PRESS) presses.emplace_back(e.keysym, e.state & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL));
  }
  EXPECT_EQ(presses,
            (std::vector<std::pair<uint32_t, uint16_t>>{
                {0xffe1, 0}, {'A', XCB_MOD_MASK_SHIFT}, {0xffe3, 0}, {'c', XCB_MOD_MASK_CONTROL}, {0xff52, 0}}));
  EXPECT_TRUE(eventually([&] { return rig.rec->keys_down() == 0; }));
}

TEST(X11Input, TypedUnicodeTextIncludingCharactersTheKeymapLacks) {
  Rig rig;
  QUELT_NEED_XVFB(rig.x);
  ASSERT_TRUE(rig.start());
  rig.inj->handle_event(KeyDown{0x3B});  // the viewer holds Ctrl: typing must not send Ctrl+chars
  const std::string text = "Hi, w\xc3\xb6rld!\n\xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 ~";  // ö € 日本 😀
  EXPECT_TRUE(rig.inj->type_text(text));
  // The last character's events may still be on their way.
  rig.rec->wait([&](const auto& es) { return Recorder::spell(es) == text; });
  EXPECT_EQ(Recorder::spell(rig.rec->events()), text);
  for (const auto& e : rig.rec->events()) {
    if (e.type == XCB_KEY_PRESS && e.keysym != 0xffe3) {
      EXPECT_EQ(e.state & XCB_MOD_MASK_CONTROL, 0) << e.keysym;
    }
  }
  EXPECT_EQ(rig.inj->held_keys(), (std::set<uint16_t>{0x3B}));
  rig.inj->handle_event(KeyUp{0x3B});
  EXPECT_TRUE(eventually([&] { return rig.rec->keys_down() == 0; }));
}

TEST(X11Input, PasteSendsCtrlV) {
  Rig rig;
  QUELT_NEED_XVFB(rig.x);
  ASSERT_TRUE(rig.start());
  rig.inj->paste();
  ASSERT_TRUE(rig.rec->wait([](const auto& es) {
    return es.size() >= 4 && es.back().type == XCB_KEY_RELEASE && es.back().keysym == 0xffe3;
  }));
  bool v_with_ctrl = false;
  for (const auto& e : rig.rec->events()) {
    if (e.type == XCB_KEY_PRESS && e.keysym == 'v') v_with_ctrl = (e.state & XCB_MOD_MASK_CONTROL) != 0;
  }
  EXPECT_TRUE(v_with_ctrl);
}

TEST(X11Input, ReleaseAllLetsGoOfEverything) {
  Rig rig;
  QUELT_NEED_XVFB(rig.x);
  ASSERT_TRUE(rig.start());
  rig.inj->handle_event(MouseMove{0.5f, 0.5f, 0});
  for (uint16_t k : {0x38, 0x3B, 0x3A, 0x37, 0x00, 0x31, 0x7E}) rig.inj->handle_event(KeyDown{k});
  rig.inj->handle_event(MouseDown{0});
  rig.inj->handle_event(MouseDown{2});
  ASSERT_TRUE(rig.rec->wait([](const auto& es) { return has(es, XCB_BUTTON_PRESS, 3); }));
  EXPECT_TRUE(eventually([&] { return rig.rec->keys_down() == 7; }));
  EXPECT_NE(rig.rec->button_mask(), 0);
  rig.inj->release_all();
  EXPECT_TRUE(rig.rec->wait([](const auto& es) { return has(es, XCB_BUTTON_RELEASE, 3); }));
  EXPECT_TRUE(eventually([&] { return rig.rec->keys_down() == 0 && rig.rec->button_mask() == 0; }))
      << rig.rec->keys_down() << " keys down, buttons " << rig.rec->button_mask();
  // Held again, then the injector goes as the host stops.
  rig.inj->handle_event(KeyDown{0x00});
  rig.inj->handle_event(MouseDown{1});
  EXPECT_TRUE(rig.rec->wait([](const auto& es) { return has(es, XCB_BUTTON_PRESS, 2); }));
  rig.inj.reset();
  EXPECT_TRUE(eventually([&] { return rig.rec->keys_down() == 0 && rig.rec->button_mask() == 0; }))
      << rig.rec->keys_down() << " keys down, buttons " << rig.rec->button_mask();
}

TEST(X11Input, OpeningWithoutAServerFails) {
  auto sink = x11_input_open(std::string(":65000"));
  ASSERT_FALSE(sink.ok());
  EXPECT_NE(sink.message().find("can't open display :65000"), std::string::npos) << sink.message();
}

}  // namespace
}  // namespace quelt
