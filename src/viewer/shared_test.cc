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
  EXPECT_EQ(shared->link_state.get(), LinkState(LinkConnecting{"Connecting\u2026"}));
  EXPECT_FALSE(shared->host.welcome());
  EXPECT_TRUE(shared->host.displays().empty());
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(shared->frames.get(i), nullptr);
  EXPECT_TRUE(shared->sound_wanted);
  EXPECT_TRUE(shared->video_wanted);
  EXPECT_EQ(shared->volume.load(), 1.0f);
  EXPECT_EQ(shared->grant.size(), 43u);
  EXPECT_NE(shared->grant, ViewerShared().grant);
}

TEST_F(Fresh, ChangesWakeOncePerBurst) {
  EXPECT_FALSE(shared->changed.wait(0ms));
  shared->link_state.set(LinkLive{});
  shared->link_state.set(LinkLive{});  // the same state: no change
  EXPECT_TRUE(shared->changed.wait(0ms));
  EXPECT_FALSE(shared->changed.wait(0ms));
  shared->link_state.set(LinkLive{});
  EXPECT_FALSE(shared->changed.wait(0ms));
  shared->events.push(event::Failed{"a"});
  shared->events.push(event::Failed{"b"});
  EXPECT_TRUE(shared->changed.wait(0ms));
  EXPECT_FALSE(shared->changed.wait(0ms));
  // A change from another thread wakes a waiter.
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    shared->link_state.set(LinkRefused{"no"});
  });
  EXPECT_TRUE(shared->changed.wait(5s));
  t.join();
}

// The probe prints events as JSON and the fakes write them so: each kind
// reads back as itself, and the host's as the host wrote them.
TEST(ViewerEvents, EachKindReadsBackFromItsJson) {
  const ViewerEvent events[] = {
      event::Progress{"a.txt", 3, 10, true},
      event::Progress{"b", 7, std::nullopt, false},
      event::FileSaved{"a.txt", "/home/me/Downloads/a.txt", 10},
      event::Uploaded{"sendme", 2, true},
      event::Uploaded{"tree", 3, true, 2},
      event::Uploaded{"a.txt", 1, false},
      event::UploadFailed{"c", "full"},
      event::UploadFailed{"", "full"},
      event::Failed{"Couldn't use the microphone: busy"},
      event::ClipboardImage{4},
      event::ClipboardImage{},
      messages::ServerMsg(messages::server::Chat{"Ann", 8, "hi"}),
  };
  for (const ViewerEvent& e : events) {
    const std::string text = viewer_event_json(e).dump();
    SCOPED_TRACE(text);
    auto back = viewer_event_from_json(text);
    ASSERT_TRUE(back) << back.message();
    EXPECT_EQ(*back, e);
  }
  EXPECT_EQ(viewer_event_json(event::Progress{"a", 1, 2, true}).dump(),
            R"({"t":"_progress","name":"a","done":1,"total":2,"dir":"up"})");
  for (const char* bad : {R"({"t":"_nothing"})", R"({"t":"chat","text":"no sender"})", "[1]", "not json",
                          R"({"t":"_clipboardImage","id":4294967296})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(viewer_event_from_json(bad));
  }
}

TEST_F(Fresh, EventQueueKeepsTheNewest1001) {
  for (uint64_t i = 0; i < 1500; ++i) shared->events.push(event::Progress{"f", i, std::nullopt, false});
  auto events = shared->events.drain();
  ASSERT_EQ(events.size(), 1001u);
  EXPECT_EQ(std::get<event::Progress>(events.front()).done, 499U);
  EXPECT_EQ(std::get<event::Progress>(events.back()).done, 1499U);
  EXPECT_TRUE(shared->events.drain().empty());
}

TEST_F(Fresh, FramesAndStatistics) {
  auto pic = std::make_shared<Picture>();
  shared->frames.set(1, pic);
  shared->frames.set(5, pic);  // no slot: dropped
  EXPECT_EQ(shared->frames.get(1), pic);
  EXPECT_EQ(shared->frames.get(5), nullptr);
  shared->stats.count_picture(true);
  shared->stats.count_picture(false);
  EXPECT_EQ(shared->stats.get().frames_total, 2u);
  EXPECT_EQ(shared->stats.get().keyframes_total, 1u);
  auto t0 = std::chrono::steady_clock::now();
  shared->stats.update([](ViewerStats& s) {
    s.interval_bytes = 1'000'000;
    s.interval_latency_sum = 30;
    s.interval_latency_count = 3;
  });
  shared->stats.tick(t0);  // the first tick divides by one second
  ViewerStats s = shared->stats.get();
  EXPECT_DOUBLE_EQ(s.fps, 2.0);
  EXPECT_DOUBLE_EQ(s.mbps, 8.0);
  EXPECT_DOUBLE_EQ(s.latency_ms, 10.0);
  EXPECT_EQ(s.interval_frames, 0u);
  shared->stats.count_picture(false);
  shared->stats.tick(t0 + 200us);  // at least a millisecond
  s = shared->stats.get();
  EXPECT_DOUBLE_EQ(s.fps, 1000.0);
  EXPECT_DOUBLE_EQ(s.latency_ms, 10.0);  // kept when nothing was sampled
}

TEST_F(Fresh, TwoStreamsShowTheRateOfOneNotTheirSum) {
  auto t0 = std::chrono::steady_clock::now();
  shared->stats.tick(t0);
  for (int i = 0; i < 60; ++i) {
    shared->stats.count_picture(false, 0);
    shared->stats.count_picture(false, 1);
  }
  shared->stats.count_picture(false, 2);
  shared->stats.tick(t0 + 1s);
  EXPECT_DOUBLE_EQ(shared->stats.get().fps, 60.0);
  EXPECT_EQ(shared->stats.get().frames_total, 121u);
  shared->stats.count_picture(false, 3);
  shared->stats.tick(t0 + 2s);
  EXPECT_DOUBLE_EQ(shared->stats.get().fps, 1.0) << "each interval starts afresh";
}

TEST_F(Fresh, PointerMovesAloneWakeNobody) {
  RemotePointer p{0.25, 0.75, 7, 1, 0};
  shared->host.set_pointer(p);
  EXPECT_TRUE(shared->changed.wait(0ms));
  p.x = 0.5;
  shared->host.set_pointer(p);
  EXPECT_FALSE(shared->changed.wait(0ms));
  EXPECT_EQ(shared->host.pointer(), p);  // stored all the same
  for (auto change : {+[](RemotePointer& q) { ++q.serial; }, +[](RemotePointer& q) { ++q.stream; },
                      +[](RemotePointer& q) { ++q.flags; }}) {
    change(p);
    shared->host.set_pointer(p);
    EXPECT_TRUE(shared->changed.wait(0ms));
  }
}

TEST_F(Fresh, ALayoutWithoutDisplaysKeepsTheOnesBefore) {
  messages::DisplayEntry entry;
  entry.id = 3;
  shared->host.set_displays({RemoteDisplay{}}, std::vector{entry});
  shared->host.set_displays({RemoteDisplay{}, RemoteDisplay{}}, std::nullopt);
  EXPECT_EQ(shared->host.displays().size(), 2u);
  ASSERT_EQ(shared->host.display_entries().size(), 1u);
  EXPECT_EQ(shared->host.display_entries()[0].id, 3u);
}

TEST_F(Fresh, HostClipIsTakenOnce) {
  shared->host.set_clip({"image/png", {1, 2}});
  ASSERT_TRUE(shared->host.take_clip());
  EXPECT_FALSE(shared->host.take_clip());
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

TEST_F(Fresh, TheQueueClosesWithTheLastSender) {
  CommandSender kept = viewer->sender();
  CommandSender copy = kept;
  viewer.reset();
  EXPECT_FALSE(queue->closed());  // the copies still hold it
  copy.send_event(KeyDown{8});
  ASSERT_EQ(queue->take_all().size(), 1u);
  copy = CommandSender();
  EXPECT_FALSE(queue->closed());
  kept = CommandSender();
  EXPECT_TRUE(queue->closed());
  kept.send_event(KeyDown{8});  // an empty sender drops it
  EXPECT_TRUE(queue->take_all().empty());
}

TEST_F(Fresh, TheWakeHookRunsOncePerBurst) {
  std::atomic<int> wakes = 0;
  shared->link_state.set(LinkLive{});  // pending before the hook: woken at once
  shared->changed.set_wake([&] { ++wakes; });
  EXPECT_EQ(wakes, 1);
  shared->events.push(event::Failed{"a"});
  EXPECT_EQ(wakes, 1);  // still the same burst
  EXPECT_TRUE(shared->changed.take());
  EXPECT_FALSE(shared->changed.take());
  shared->events.push(event::Failed{"b"});
  shared->events.push(event::Failed{"c"});
  EXPECT_EQ(wakes, 2);
  // From another thread too.
  EXPECT_TRUE(shared->changed.take());
  std::thread([&] { shared->link_state.set(LinkRefused{"no"}); }).join();
  EXPECT_EQ(wakes, 3);
  shared->changed.set_wake(nullptr);
  EXPECT_TRUE(shared->changed.take());
  shared->events.push(event::Failed{"d"});
  EXPECT_EQ(wakes, 3);
}

}  // namespace
}  // namespace quelt::viewer
