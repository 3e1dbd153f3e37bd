// The helper drives a greeter's X server that admits only holders of its
// cookie: an Xvfb started with -auth, reached through XAUTHORITY.
#include "secure/greeter_x11.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/dbus_mock.h"
#include "testing/temp_dir.h"
#include "testing/x_client.h"
#include "testing/xvfb.h"

namespace quelt {
namespace {
using namespace std::chrono_literals;

const char* kCookie = "0123456789abcdef0123456789abcdef";

bool xauth_add(const std::filesystem::path& file, const std::string& display) {
  return testing::run_plain({"/usr/bin/xauth", "-f", file.string(), "add", display, "MIT-MAGIC-COOKIE-1", kCookie})
      .success();
}

struct Seen {
  bool key = false, button = false;
  int16_t x = -1, y = -1;
};

// Waits until `done` holds for what the window received, up to 5 s.
bool watch(testing::XClient& x, Seen& seen, const std::function<bool(const Seen&)>& done) {
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(x.c())) {
      switch (e->response_type & 0x7f) {
        case XCB_KEY_PRESS: seen.key = true; break;
        case XCB_BUTTON_PRESS: seen.button = true; break;
        case XCB_MOTION_NOTIFY: {
          auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(e);
          seen.x = m->root_x;
          seen.y = m->root_y;
          break;
        }
      }
      std::free(e);
    }
    if (done(seen)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(SecureGreeter, TheHelpersInputReachesAGreeterBehindItsCookie) {
  testing::TempDir tmp;
  const auto server_auth = tmp.path() / "server.auth";
  const auto client_auth = tmp.path() / "client.auth";
  ASSERT_TRUE(xauth_add(server_auth, ":0"));  // the server loads every cookie in its file
  testing::Xvfb greeter("1280x800x24", {"-auth", server_auth.string()});
  QUELT_NEED_XVFB(greeter);

  {
    testing::ScopedEnv no_cookie("XAUTHORITY", (tmp.path() / "none").string());
    EXPECT_FALSE(secure_greeter_inject(greeter.display())) << "the greeter admitted a client without its cookie";
  }
  ASSERT_TRUE(xauth_add(client_auth, greeter.display()));
  testing::ScopedEnv cookie("XAUTHORITY", client_auth.string());

  testing::XClient x(greeter.display());
  ASSERT_TRUE(x.ok());
  xcb_window_t win = x.window(0, 0, 1280, 800, 0x3366aa);
  const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_POINTER_MOTION;
  xcb_change_window_attributes(x.c(), win, XCB_CW_EVENT_MASK, &mask);
  xcb_set_input_focus(x.c(), XCB_INPUT_FOCUS_POINTER_ROOT, win, XCB_CURRENT_TIME);
  x.sync();

  auto inject = secure_greeter_inject(greeter.display());
  ASSERT_TRUE(inject) << inject.message();

  // The operations as a host sends them, through the helper's own loop.
  SecureCaptureState capture(
      [](SecureCaptureState&) -> Result<std::unique_ptr<SecureCapture>> { return make_error("not in this test"); });
  SecureHelperParts parts{inject->get(), &capture, nullptr, nullptr};
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  UniqueFd host(sv[0]);
  std::thread helper([&] {
    secure_helper_serve(sv[1], parts);
    ::close(sv[1]);
  });
  ASSERT_EQ(secure_read_hello([&](std::span<uint8_t> o) { return fd_read_exact(host.get(), o); }),
            SecureHelloCheck::kMatch);
  SecureWriter writer([&](std::span<const uint8_t> b) { return fd_write_all(host.get(), b); });
  Seen seen;
  ASSERT_TRUE(writer.send(secure_op_move(640, 200)));
  EXPECT_TRUE(watch(x, seen, [](const Seen& s) { return s.x == 640 && s.y == 200; }))
      << "pointer at " << seen.x << "," << seen.y;
  const SecureOp ops[] = {secure_op_input(MouseDown{0}), secure_op_input(MouseUp{0}), secure_op_input(KeyDown{65}),
                          secure_op_input(KeyUp{65})};
  ASSERT_TRUE(writer.send(ops));
  EXPECT_TRUE(watch(x, seen, [](const Seen& s) { return s.key && s.button; }));
  ASSERT_TRUE(writer.send(secure_op_move(1279, 799)));  // the screen's last pixel
  EXPECT_TRUE(watch(x, seen, [](const Seen& s) { return s.x == 1279 && s.y == 799; }));
  host.reset();
  helper.join();
}

// The greeter's picture: V 1 opens its capture and encoded frames follow,
// a keyframe first.
TEST(SecureGreeter, VideoOnSendsTheGreetersFrames) {
  testing::TempDir tmp;
  const auto auth = tmp.path() / "greeter.auth";
  ASSERT_TRUE(xauth_add(auth, ":0"));
  testing::Xvfb greeter("640x480x24", {"-auth", auth.string()});
  QUELT_NEED_XVFB(greeter);
  ASSERT_TRUE(xauth_add(auth, greeter.display()));
  testing::ScopedEnv cookie("XAUTHORITY", auth.string());
  testing::XClient x(greeter.display());
  ASSERT_TRUE(x.ok());

  std::string opened;
  SecureCaptureState capture([&](SecureCaptureState& state) {
    auto c = secure_greeter_capture(greeter.display(), state.outlet());
    if (!c) opened = c.message();
    return c;
  });
  struct NoInput : SecureInjectTarget {
    void event(const InputEvent&) override {}
    void move_to(int32_t, int32_t) override {}
    void paste() override {}
    void release() override {}
    void type_text(const std::string&) override {}
  } input;
  SecureHelperParts parts{&input, &capture, nullptr, nullptr};
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  UniqueFd host(sv[0]);
  std::thread helper([&] {
    secure_helper_serve(sv[1], parts);
    ::close(sv[1]);
  });
  SecureReadExact read = [&](std::span<uint8_t> o) { return fd_read_exact(host.get(), o); };
  ASSERT_EQ(secure_read_hello(read), SecureHelloCheck::kMatch);
  SecureWriter writer([&](std::span<const uint8_t> b) { return fd_write_all(host.get(), b); });
  ASSERT_TRUE(writer.send(secure_op_video(true)));
  // A greeter that changes its picture, as a blinking cursor does.
  std::atomic<bool> drawing{true};
  xcb_window_t win = x.window(0, 0, 640, 480, 0x20c040);
  std::thread painter([&] {
    for (uint32_t i = 0; drawing; ++i) {
      x.fill(win, 0, 0, 64, 64, (i & 1) ? 0xffffff : 0x000000);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto frame = secure_read_frame(read);
  ASSERT_TRUE(frame) << opened;
  EXPECT_EQ(frame->display, 0);
  EXPECT_TRUE(frame->keyframe);
  ASSERT_GE(frame->payload.size(), 4u);
  EXPECT_EQ(frame->payload[0], 0);  // an Annex B start code
  EXPECT_EQ(frame->payload[1], 0);
  auto next = secure_read_frame(read);
  ASSERT_TRUE(next);
  EXPECT_GE(next->timestamp, frame->timestamp);
  ASSERT_TRUE(writer.send(secure_op_video(false)));
  drawing = false;
  painter.join();
  host.reset();
  helper.join();
}

size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The process's thread count once it is down to `n`, or when `limit` passed.
size_t threads_down_to(size_t n, std::chrono::seconds limit) {
  size_t now = thread_count();
  for (auto end = std::chrono::steady_clock::now() + limit; now > n && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(20ms);
    now = thread_count();
  }
  return now;
}

// Every thread of a greeter capture ends with it: opened and closed twenty
// times, each time with its frames reaching the connection, the process is
// left with the threads it had, and a closed capture sends nothing more.
TEST(SecureGreeter, EachCaptureTakesItsThreadsWithIt) {
  testing::TempDir tmp;
  const auto auth = tmp.path() / "greeter.auth";
  ASSERT_TRUE(xauth_add(auth, ":0"));
  testing::Xvfb greeter("640x480x24", {"-auth", auth.string()});
  QUELT_NEED_XVFB(greeter);
  ASSERT_TRUE(xauth_add(auth, greeter.display()));
  testing::ScopedEnv cookie("XAUTHORITY", auth.string());

  std::atomic<uint64_t> frames{0};
  auto outlet = std::make_shared<SecureFrameOutlet>();
  outlet->start(std::make_shared<SecureWriter>([&](std::span<const uint8_t>) {
    ++frames;
    return true;
  }));
  auto wait_frames = [&](uint64_t above) {
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
      if (frames > above) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  auto open_once = [&] {
    const uint64_t before = frames;
    auto c = secure_greeter_capture(greeter.display(), outlet);
    ASSERT_TRUE(c) << c.message();
    (*c)->set_paused(false);
    (*c)->request_keyframe(kSecureAllDisplays);
    ASSERT_TRUE(wait_frames(before)) << "no frame from the capture";
    c->reset();
    const uint64_t closed = frames;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(frames, closed) << "a closed capture sent on";
  };
  // The first capture may start what the process keeps once, whoever
  // captures; the last of its own threads are gone a moment after it closed.
  const size_t before = thread_count();
  open_once();
  const size_t start = threads_down_to(before, 5s);
  for (int i = 0; i < 20 && !::testing::Test::HasFatalFailure(); ++i) open_once();
  EXPECT_EQ(threads_down_to(start, 30s), start) << before << " before the first capture";
}

TEST(SecureGreeterCapture, TheUpkeepReopensAStoppedCaptureOrOneOffTheMainDisplay) {
  auto d = [](uint32_t id, bool main) {
    DisplayDesc desc;
    desc.id = id;
    desc.main = main;
    return desc;
  };
  using List = Result<std::vector<DisplayDesc>>;
  struct Case {
    std::vector<DisplayDesc> running;
    List listed;
    bool reopen;
  };
  const Case cases[] = {
      {{}, List(std::vector{d(0, true)}), true},  // nothing running
      {{}, List(make_error("no list")), true},    // nothing running, no list
      {{d(0, true)}, List(std::vector{d(0, true), d(1, false)}), false},
      {{d(0, false)}, List(std::vector{d(0, false), d(1, true)}), true},  // the main display moved
      {{d(0, true)}, List(make_error("no list")), false},
      {{d(0, true)}, List(std::vector{d(0, false), d(1, false)}), false},  // no main display named
  };
  for (const Case& c : cases) {
    EXPECT_EQ(secure_capture_needs_reopen(c.running, c.listed), c.reopen)
        << c.running.size() << " running, list " << (c.listed.ok() ? "read" : "failed");
  }
}

}  // namespace
}  // namespace quelt
