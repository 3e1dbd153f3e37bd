// The host's link as the host starts it: our logind session inactive means
// the greeter has the screen; the helper's frames reach the host's frame
// broadcast and video control's requests reach the helper.
#include "secure/host_watch.h"

#include <gtest/gtest.h>

#include <thread>

#include "capture/video_state.h"
#include "secure/helper.h"
#include "secure/link.h"
#include "secure/socket.h"
#include "testing/dbus_mock.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {
using namespace std::chrono_literals;

struct Recorder : SecureCapture {
  std::mutex mu;
  std::vector<uint32_t> bitrates;
  void set_bitrate(uint32_t bps) override {
    std::lock_guard lock(mu);
    bitrates.push_back(bps);
  }
  void request_keyframe(uint8_t) override {}
  void set_paused(bool) override {}
};

struct NoInput : SecureInjectTarget {
  void event(const InputEvent&) override {}
  void move_to(int32_t, int32_t) override {}
  void paste() override {}
  void release() override {}
  void type_text(const std::string&) override {}
};

bool eventually(const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(SecureHostWatch, GreeterFramesReachTheHostsBroadcast) {
  ASSERT_EQ(::geteuid(), 0u);
  testing::TempDir tmp;
  testing::PrivateSystemBus bus;
  ASSERT_TRUE(bus.mock("logind", "org.freedesktop.login1"));
  ASSERT_TRUE(bus.busctl({"call", "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                          "AddSession", "ssusb", "c1", "seat0", "0", "root", "true"})
                  .success());
  testing::ScopedEnv dir("QUELT_SECURE_DIR", (tmp.path() / "secure").string());
  testing::ScopedEnv session("XDG_SESSION_ID", "c1");

  Recorder* recorder = nullptr;
  SecureCaptureState capture([&](SecureCaptureState&) -> Result<std::unique_ptr<SecureCapture>> {
    auto r = std::make_unique<Recorder>();
    recorder = r.get();
    return std::unique_ptr<SecureCapture>(std::move(r));
  });
  NoInput input;
  SecureHelperParts parts{&input, &capture, nullptr, nullptr};
  std::thread helper([&] {
    (void)secure_helper_run(
        tmp.path() / "secure", parts, [] { return Result<std::vector<uint32_t>>(std::vector<uint32_t>{0}); },
        [] { return false; });
  });
  for (int i = 0; i < 400 && !std::filesystem::exists(secure_socket_path()); ++i) std::this_thread::sleep_for(5ms);

  FrameSender frames = FrameBroadcast::make(8);
  FrameReceiver viewer = frames.subscribe();
  EXPECT_FALSE(secure_helper_send('B', {1, 0, 0, 0}));  // no link yet
  auto flags = std::make_shared<VideoGlobals>();
  secure_watch_start(frames, flags);
  ASSERT_TRUE(eventually([] { return secure_link()->connected(); }));
  EXPECT_FALSE(flags->secure_capture_active);  // our session has the seat

  // Another session takes the seat: ours is no longer active.
  ASSERT_TRUE(bus.busctl({"set-property", "org.freedesktop.login1", "/org/freedesktop/login1/session/c1",
                          "org.freedesktop.login1.Session", "Active", "b", "false"})
                  .success());
  ASSERT_TRUE(eventually([&] { return flags->secure_capture_active.load(); }));
  ASSERT_TRUE(eventually([&] { return capture.exists(); }));
  EXPECT_TRUE(secure_link()->route());
  EXPECT_TRUE(secure_helper_send('B', {0x40, 0x42, 0x0F, 0x00}));  // 1,000,000
  EXPECT_FALSE(secure_helper_send('B', {1}));                      // not a B payload
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(recorder->mu);
    return recorder->bitrates == std::vector<uint32_t>{1'000'000};
  }));
  capture.send_frame(SecureFrame{2, true, 1234, {0, 0, 0, 1, 0x65}});
  auto got = viewer.recv_for(5s);
  ASSERT_TRUE(got.value);
  EXPECT_EQ((*got.value)->timestamp_us, 1234u);
  EXPECT_EQ((*got.value)->stream, 2u);
  EXPECT_TRUE((*got.value)->keyframe);
  EXPECT_EQ((*got.value)->data, (std::vector<uint8_t>{0, 0, 0, 1, 0x65}));

  ASSERT_TRUE(bus.busctl({"set-property", "org.freedesktop.login1", "/org/freedesktop/login1/session/c1",
                          "org.freedesktop.login1.Session", "Active", "b", "true"})
                  .success());
  ASSERT_TRUE(eventually([&] { return !flags->secure_capture_active.load(); }));
  EXPECT_FALSE(secure_link()->route());
  // Ending the watch closes the link: the helper's loop, served this one host, ends.
  secure_watch_stop();
  EXPECT_EQ(secure_link(), nullptr);
  helper.join();
}

}  // namespace
}  // namespace quelt
