#include "viewer/shared.h"

#include <gtest/gtest.h>

#include <thread>

namespace quelt::viewer {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

struct Fresh : ::testing::Test {
  std::shared_ptr<ViewerShared> shared = std::make_shared<ViewerShared>();
  std::shared_ptr<CommandQueue> queue = std::make_shared<CommandQueue>();
  std::optional<Viewer> viewer{std::in_place, Target{}, shared, queue};
};

TEST_F(Fresh, StartsConnectingWithNothingYet) {
  EXPECT_EQ(shared->link_state(), LinkState(LinkConnecting{"Connecting\u2026"}));
  EXPECT_FALSE(shared->welcome());
  EXPECT_TRUE(shared->displays().empty());
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(shared->display_frame(i), nullptr);
  EXPECT_TRUE(shared->sound_wanted);
  EXPECT_TRUE(shared->video_wanted);
  EXPECT_EQ(shared->volume(), 1.0f);
  EXPECT_EQ(shared->grant().size(), 43u);
  EXPECT_NE(shared->grant(), ViewerShared().grant());
}

TEST_F(Fresh, ChangesWakeOncePerBurst) {
  EXPECT_FALSE(shared->wait_changed(0ms));
  shared->set_link(LinkLive{});
  shared->set_link(LinkLive{});  // the same state: no change
  EXPECT_TRUE(shared->wait_changed(0ms));
  EXPECT_FALSE(shared->wait_changed(0ms));
  shared->set_link(LinkLive{});
  EXPECT_FALSE(shared->wait_changed(0ms));
  shared->push_event(json{{"t", "a"}});
  shared->push_event(json{{"t", "b"}});
  EXPECT_TRUE(shared->wait_changed(0ms));
  EXPECT_FALSE(shared->wait_changed(0ms));
  // A change from another thread wakes a waiter.
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    shared->set_link(LinkRefused{"no"});
  });
  EXPECT_TRUE(shared->wait_changed(5s));
  t.join();
}

TEST_F(Fresh, EventQueueKeepsTheNewest1001) {
  for (int i = 0; i < 1500; ++i) shared->push_event(json(i));
  auto events = shared->drain_events();
  ASSERT_EQ(events.size(), 1001u);
  EXPECT_EQ(events.front(), json(499));
  EXPECT_EQ(events.back(), json(1499));
  EXPECT_TRUE(shared->drain_events().empty());
}

TEST_F(Fresh, FramesAndStatistics) {
  auto pic = std::make_shared<Picture>();
  shared->set_display_frame(1, pic);
  shared->set_display_frame(5, pic);  // no slot, still counted
  EXPECT_EQ(shared->display_frame(1), pic);
  EXPECT_EQ(shared->stats().frames_total, 2u);
  auto t0 = std::chrono::steady_clock::now();
  shared->update_stats([](ViewerStats& s) {
    s.interval_bytes = 1'000'000;
    s.interval_latency_sum = 30;
    s.interval_latency_count = 3;
  });
  shared->stats_tick(t0);  // the first tick divides by one second
  ViewerStats s = shared->stats();
  EXPECT_DOUBLE_EQ(s.fps, 2.0);
  EXPECT_DOUBLE_EQ(s.mbps, 8.0);
  EXPECT_DOUBLE_EQ(s.latency_ms, 10.0);
  EXPECT_EQ(s.interval_frames, 0u);
  shared->set_display_frame(0, pic);
  shared->stats_tick(t0 + 200us);  // at least a millisecond
  s = shared->stats();
  EXPECT_DOUBLE_EQ(s.fps, 1000.0);
  EXPECT_DOUBLE_EQ(s.latency_ms, 10.0);  // kept when nothing was sampled
}

TEST_F(Fresh, HostClipIsTakenOnce) {
  shared->set_host_clip({"image/png", {1, 2}});
  ASSERT_TRUE(shared->take_host_clip());
  EXPECT_FALSE(shared->take_host_clip());
}

TEST_F(Fresh, CommandsQueueInOrderAndAreDroppedAfterTheEnd) {
  int wakes = 0;
  queue->set_wake([&] { ++wakes; });
  viewer->set_audio(false);
  EXPECT_FALSE(shared->sound_wanted);
  viewer->send_input("hello world, this is more than ten bytes");
  viewer->send_viewport({{1280, 720}, {-5, 70000000000}});
  auto got = queue->take_all();
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(quelt::json::to_json(std::get<command::Message>(got.front()).msg), R"({"t":"audio","on":false})");
  std::string text;
  for (size_t i = 1; i + 1 < got.size(); ++i) text += std::get<Text>(std::get<command::Input>(got[i]).event).view();
  EXPECT_EQ(text, "hello world, this is more than ten bytes");
  EXPECT_EQ(quelt::json::to_json(std::get<command::Message>(got.back()).msg),
            R"({"t":"viewport","streams":[[1280,720],[0,4294967295]]})");
  EXPECT_EQ(wakes, static_cast<int>(got.size()));
  viewer.reset();  // the handle is dropped: the queue closes
  EXPECT_TRUE(queue->closed());
  queue->push(command::Mic{true});
  EXPECT_TRUE(queue->take_all().empty());
}

}  // namespace
}  // namespace quelt::viewer
