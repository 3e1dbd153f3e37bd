#include "session/capture_switch.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <thread>

#include "base/runtime.h"
#include "codec/h264_decoder.h"
#include "session/capture_testing.h"
#include "testing/log_capture.h"
#include "testing/run_awaitable.h"
#include "testing/temp_dir.h"
#include "testmode/pattern.h"
#include "video/test_backend.h"

namespace quelt::session {
namespace {

using namespace std::chrono_literals;
using quelt::testing::run_awaitable;
using testing::SwitchRig;

struct Session {
  std::shared_ptr<SessionShared> shared = std::make_shared<SessionShared>();
  ToViewerReceiver rx;
  explicit Session(Runtime& rt) {
    auto [tx, r] = to_viewer_channel(rt.context().get_executor());
    shared->to_viewer = tx;
    shared->remote_addr = "127.0.0.1:5000";
    rx = std::move(r);
  }
  std::vector<messages::ServerMsg> drain() {
    std::vector<messages::ServerMsg> out;
    while (auto m = rx.try_recv()) out.push_back(std::move(*m));
    return out;
  }
};

std::unique_ptr<Runtime> runtime() {
  auto rt = Runtime::build(2);
  if (!rt.ok()) std::abort();
  return std::move(*rt);
}

template <class P>
bool wait_until(P pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool run(Runtime& rt, boost::asio::awaitable<void> task) { return quelt::testing::run_to_end(rt, std::move(task)); }

// Display 1 of the test pattern streams after the switch: the first keyframe on
// position 0 decodes to display 1's colour, not display 0's.
TEST(DisplaySwitch, SwitchGivesALayoutAndAKeyframeOfTheOtherDisplay) {
  const quelt::testing::ScopedEnv size("QUELT_TEST_SIZE", "256x144");
  auto rt = runtime();
  FrameSender frames = FrameBroadcast::make(64);
  FrameReceiver rx = frames.subscribe();
  auto pattern = testmode_start_pattern(frames, 30, 1'000'000);
  ASSERT_TRUE(pattern->open_capture(CaptureTarget::single(0)).ok());
  SwitchRig rig;
  rig.host->backend = pattern;
  Session s(*rt);
  ASSERT_TRUE(run(*rt, display_switch(*s.shared, rig.host, CaptureTarget::single(1))));
  EXPECT_TRUE(s.drain().empty());  // nothing for this viewer alone
  auto layouts = rig.sent<messages::server::Layout>();
  ASSERT_EQ(layouts.size(), 1u);
  ASSERT_EQ(layouts[0].streams.size(), 1u);
  EXPECT_EQ(layouts[0].streams[0].id, 1u);
  ASSERT_TRUE(layouts[0].displays);
  EXPECT_EQ(layouts[0].displays->size(), 2u);
  EXPECT_EQ(rig.injector->streamed, std::vector<uint32_t>{1});

  // Frames encoded before the switch may still come; a keyframe of display 1 must follow.
  const int display1 = ((66 * 89 + 129 * 160 + 25 * 30 + 128) >> 8) + 16;  // B 30, G 160, R 89
  bool seen = false;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!seen && std::chrono::steady_clock::now() < until) {
    auto r = rx.recv_for(100ms);
    if (!r.value || (*r.value)->stream != 0 || !(*r.value)->keyframe) continue;
    auto dec = H264Decoder::create();
    ASSERT_TRUE(dec.ok());
    auto pic = (*dec)->decode((*r.value)->data);
    if (!pic.ok() || !*pic) continue;
    int near = 0;
    for (uint64_t x = 0; x < 256; x += 8) near += std::abs(int((*pic)->y[100 * 256 + x]) - display1) <= 3;
    seen = near >= 24;  // all but the columns under the moving bar
  }
  ASSERT_TRUE(seen) << "no keyframe of display 1 arrived";
}

// A switch asks every receiver's stream for a keyframe of the new picture;
// a failed one changes nothing and asks for none.
TEST(DisplaySwitch, EveryReceiverIsAskedAKeyframeOfTheNewPicture) {
  auto rt = runtime();
  SwitchRig rig;
  Session s(*rt);
  auto video = std::make_shared<quelt::testing::RecordingBackend>();
  auto services = std::make_shared<SessionServices>();
  services->video = video;
  s.shared->services = services;
  ASSERT_TRUE(run(*rt, display_switch(*s.shared, rig.host, CaptureTarget::single(9))));
  EXPECT_EQ(video->keyframes_all, 0) << "unknown display";
  ASSERT_TRUE(run(*rt, display_switch(*s.shared, rig.host, CaptureTarget::window(100))));
  EXPECT_EQ(video->keyframes_all, 1);
}

TEST(DisplaySwitch, FailureIsToldToThisViewerOnly) {
  auto rt = runtime();
  SwitchRig rig;
  Session s(*rt);
  const uint64_t gen = capture_switch_generation(*rig.host);
  quelt::testing::LogCapture log;
  ASSERT_TRUE(run(*rt, display_switch(*s.shared, rig.host, CaptureTarget::single(9))));
  EXPECT_NE(log.text().find("info 127.0.0.1:5000: layout Single(Some(9))"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("warning 127.0.0.1:5000: switch display failed: unknown display"), std::string::npos)
      << log.text();
  auto got = s.drain();
  ASSERT_EQ(got.size(), 1u);
  auto* e = std::get_if<messages::server::Error>(&got[0]);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->msg, "switch display: unknown display");
  EXPECT_TRUE(rig.sent<messages::server::Layout>().empty());
  EXPECT_EQ(capture_switch_generation(*rig.host), gen);
}

TEST(DisplaySwitch, ClosedWindowFallsBackToTheMainDisplayForEveryone) {
  auto rt = runtime();
  SwitchRig rig;
  Session s(*rt);
  quelt::testing::LogCapture log;
  ASSERT_TRUE(run(*rt, display_switch(*s.shared, rig.host, CaptureTarget::window(100))));
  EXPECT_EQ(rig.displays->slot(2).load(), 0);  // the window streams
  ASSERT_TRUE(rig.injector->region_now());
  const uint64_t gen = capture_switch_generation(*rig.host);
  {
    std::lock_guard lock(rig.displays->mu);
    rig.displays->closed.insert(100);
  }
  ASSERT_TRUE(wait_until([&] { return !rig.sent<messages::server::Error>().empty(); }, 5s));
  auto errors = rig.sent<messages::server::Error>();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].msg, kWindowClosedText);
  EXPECT_EQ(capture_switch_generation(*rig.host), gen + 1);
  EXPECT_EQ(rig.displays->slot(0).load(), 0);  // the main display streams again
  EXPECT_EQ(rig.displays->slot(2).load(), -1);
  EXPECT_FALSE(rig.injector->region_now());
  EXPECT_TRUE(s.drain().empty());
  EXPECT_NE(log.text().find("info window 100 closed; back to the main display"), std::string::npos) << log.text();
}

// A watch with a short period: a later switch ends it silently; a moved window's
// rectangle reaches the injector after the first sighting; failed listings change nothing.
TEST(WindowClosedFallback, LaterSwitchMovesAndFailedListings) {
  auto rt = runtime();
  auto start = [&](SwitchRig& rig) {
    auto r = capture_target_switch(*rig.host, CaptureTarget::window(100));
    EXPECT_TRUE(r.ok() && r->has_value());
    WindowWatch w;
    w.host = rig.host;
    w.window = 100;
    w.generation = (*r)->generation;
    w.period = 50ms;
    return w;
  };
  {
    SwitchRig rig;
    auto w = start(rig);
    ASSERT_TRUE(capture_target_switch(*rig.host, CaptureTarget::single(1)).ok());
    {
      std::lock_guard lock(rig.displays->mu);
      rig.displays->closed.insert(100);  // would fall back, were the watch still current
    }
    ASSERT_TRUE(run_awaitable(
        *rt,
        [](WindowWatch w) -> boost::asio::awaitable<bool> {
          co_await window_closed_fallback(std::move(w));
          co_return true;
        }(w),
        5s));
    EXPECT_TRUE(rig.sent<messages::server::Error>().empty());
    EXPECT_EQ(rig.displays->slot(1).load(), 0);
    EXPECT_EQ(rig.displays->listings, 0);  // it ended at its first check
  }
  {
    SwitchRig rig;
    auto w = start(rig);
    const auto first = *rig.injector->region_now();
    boost::asio::co_spawn(rt->context(), window_closed_fallback(w), boost::asio::detached);
    ASSERT_TRUE(wait_until([&] { return rig.displays->listings >= 2; }, 5s));
    EXPECT_EQ(*rig.injector->region_now(), first);  // the first sighting only records
    {
      std::lock_guard lock(rig.displays->mu);
      rig.displays->shift = 25;
    }
    ASSERT_TRUE(wait_until([&] { return rig.injector->region_now()->x == first.x + 25; }, 5s));
    EXPECT_EQ(rig.injector->region_now()->width, first.width);
    // Listing fails for a while: no fallback, the watch goes on.
    {
      std::lock_guard lock(rig.displays->mu);
      rig.displays->listing_fails = true;
      rig.displays->closed.insert(100);
    }
    const int before = rig.displays->listings;
    ASSERT_TRUE(wait_until([&] { return rig.displays->listings >= before + 3; }, 5s));
    EXPECT_TRUE(rig.sent<messages::server::Error>().empty());
    EXPECT_EQ(rig.displays->slot(2).load(), 0);
    {
      std::lock_guard lock(rig.displays->mu);
      rig.displays->listing_fails = false;
    }
    ASSERT_TRUE(wait_until([&] { return !rig.sent<messages::server::Error>().empty(); }, 5s));
    EXPECT_EQ(rig.displays->slot(0).load(), 0);
    // Ended: no more listings.
    std::this_thread::sleep_for(200ms);
    const int after = rig.displays->listings;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(rig.displays->listings, after);
  }
}

}  // namespace
}  // namespace quelt::session
