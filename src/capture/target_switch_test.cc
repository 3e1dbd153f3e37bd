#include "capture/target_switch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "testmode/displays.h"

namespace quelt {
namespace {

// Records what the switch told the injector.
class RecordingInjector : public InputInjector {
 public:
  void handle_event(const InputEvent&) override {}
  void paste() override {}
  void release_all() override {}
  void set_stream_displays(std::vector<uint32_t> displays) override {
    std::lock_guard lock(mu);
    streamed = std::move(displays);
    ++calls;
  }
  void set_pointer_region(std::optional<ScreenRect> r) override {
    std::lock_guard lock(mu);
    region = r;
  }
  void move_to_display(uint32_t, float, float) override {}
  bool type_text(const std::string&) override { return true; }

  std::mutex mu;
  std::vector<uint32_t> streamed;
  std::optional<ScreenRect> region;
  int calls = 0;
};

// The test displays, whose display listing can be made to fail.
class Displays : public TestDisplays {
 public:
  Displays() : TestDisplays(TestSize{640, 360}, 30) {}
  Result<std::vector<DisplayDesc>> all_displays() override {
    if (listing_fails) return make_error("listing failed");
    return TestDisplays::all_displays();
  }
  bool listing_fails = false;
};

struct Fixture {
  std::shared_ptr<Displays> displays = std::make_shared<Displays>();
  std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>();
  std::mutex mu;
  std::vector<messages::ServerMsg> sent;
  CaptureSwitchHost host;
  Fixture() {
    host.backend = displays;
    host.injector = injector;
    host.to_viewers = [this](const messages::ServerMsg& m) {
      std::lock_guard lock(mu);
      sent.push_back(m);
    };
  }
  std::vector<messages::server::Layout> layouts() {
    std::lock_guard lock(mu);
    std::vector<messages::server::Layout> out;
    for (auto& m : sent)
      if (auto* l = std::get_if<messages::server::Layout>(&m)) out.push_back(*l);
    return out;
  }
};

TEST(CaptureTargetSwitch, DisplaySwitchOpensTellsTheInjectorAndBroadcastsTheLayout) {
  Fixture f, other_host;
  const uint64_t before = capture_switch_generation(f.host);
  f.displays->keyframe_request(1) = false;
  auto r = f.host.backend->open_capture(CaptureTarget::single(0));
  ASSERT_TRUE(r.ok());
  auto sw = capture_target_switch(f.host, CaptureTarget::single(1));
  ASSERT_TRUE(sw.ok()) << sw.message();
  ASSERT_TRUE(sw->has_value());
  EXPECT_EQ((*sw)->generation, before + 1);
  EXPECT_EQ(capture_switch_generation(f.host), before + 1);
  EXPECT_EQ(capture_switch_generation(other_host.host), 0u);  // each host counts its own switches
  ASSERT_EQ((*sw)->displays.size(), 1u);
  EXPECT_EQ((*sw)->displays[0], f.displays->targets()[1]);
  // The other display now streams on position 0 and starts with a keyframe.
  EXPECT_EQ(f.displays->slot(1).load(), 0);
  EXPECT_EQ(f.displays->slot(0).load(), -1);
  EXPECT_TRUE(f.displays->keyframe_request(1).load());
  EXPECT_EQ(f.injector->streamed, std::vector<uint32_t>{1});
  EXPECT_FALSE(f.injector->region);
  auto layouts = f.layouts();
  ASSERT_EQ(layouts.size(), 1u);
  ASSERT_EQ(layouts[0].streams.size(), 1u);
  EXPECT_EQ(layouts[0].streams[0], display_entry_from(f.displays->targets()[1]));
  ASSERT_TRUE(layouts[0].displays);
  ASSERT_EQ(layouts[0].displays->size(), 2u);
  EXPECT_EQ((*layouts[0].displays)[0].id, 0u);
  EXPECT_TRUE((*layouts[0].displays)[0].main);
  EXPECT_EQ(messages::server_msg_json(messages::ServerMsg(layouts[0])).substr(0, 14), R"({"t":"layout",)");
}

TEST(CaptureTargetSwitch, WindowSetsThePointerRegionAndADisplayClearsIt) {
  Fixture f;
  ASSERT_TRUE(capture_target_switch(f.host, CaptureTarget::window(101)).ok());
  const auto& w = f.displays->targets()[3];
  ASSERT_EQ(w.id, 101u);
  ASSERT_TRUE(f.injector->region);
  EXPECT_EQ(*f.injector->region, (ScreenRect{w.x, w.y, w.points_width, w.points_height}));
  EXPECT_EQ(f.injector->streamed, std::vector<uint32_t>{101});
  ASSERT_TRUE(capture_target_switch(f.host, CaptureTarget::all()).ok());
  EXPECT_FALSE(f.injector->region);
  EXPECT_EQ(f.injector->streamed, (std::vector<uint32_t>{0, 1}));
  ASSERT_EQ(f.layouts().size(), 2u);
  EXPECT_EQ(f.layouts()[1].streams.size(), 2u);
}

TEST(CaptureTargetSwitch, FailureAndStaleConditionChangeNothing) {
  Fixture f;
  ASSERT_TRUE(capture_target_switch(f.host, CaptureTarget::single(0)).ok());
  const uint64_t gen = capture_switch_generation(f.host);
  const int calls = f.injector->calls;
  struct Case {
    CaptureTarget target;
    bool conditional;
    uint64_t generation;
    bool error;
  };
  const Case cases[] = {
      {CaptureTarget::single(7), false, 0, true},         // unknown display
      {CaptureTarget::window(5), false, 0, true},         // no such window
      {CaptureTarget::app(0, 1, false), false, 0, true},  // not on this platform
      {CaptureTarget::single(1), true, gen - 1, false},   // somebody switched since
  };
  for (const auto& c : cases) {
    auto r = capture_target_switch(f.host, c.target, c.conditional, c.generation);
    EXPECT_EQ(!r.ok(), c.error) << capture_target_text(c.target);
    if (r.ok()) {
      EXPECT_FALSE(r->has_value()) << capture_target_text(c.target);
    }
  }
  EXPECT_EQ(capture_switch_generation(f.host), gen);
  EXPECT_EQ(f.injector->calls, calls);
  EXPECT_EQ(f.layouts().size(), 1u);
  EXPECT_EQ(f.displays->slot(0).load(), 0);
  // The generation it names is current: the conditional switch goes ahead.
  auto r = capture_target_switch(f.host, CaptureTarget::single(1), true, gen);
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_EQ((*r)->generation, gen + 1);
}

TEST(CaptureTargetSwitch, AFailedListingLeavesTheDisplaysOutOfTheLayout) {
  Fixture f;
  f.displays->listing_fails = true;
  ASSERT_TRUE(capture_target_switch(f.host, CaptureTarget::single(1)).ok());
  ASSERT_EQ(f.layouts().size(), 1u);
  EXPECT_FALSE(f.layouts()[0].displays);
  EXPECT_EQ(f.layouts()[0].streams.size(), 1u);
}

TEST(CaptureTargetSwitch, ConcurrentSwitchesEachRaiseTheGenerationInLayoutOrder) {
  Fixture f;
  const uint64_t before = capture_switch_generation(f.host);
  std::mutex mu;
  std::vector<std::pair<uint64_t, uint32_t>> done;  // generation, display
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      auto r = capture_target_switch(f.host, CaptureTarget::single(t % 2));
      ASSERT_TRUE(r.ok() && r->has_value());
      std::lock_guard lock(mu);
      done.emplace_back((*r)->generation, (*r)->displays[0].id);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(capture_switch_generation(f.host), before + 8);
  std::sort(done.begin(), done.end());
  auto layouts = f.layouts();
  ASSERT_EQ(layouts.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(done[i].first, before + 1 + i);
    EXPECT_EQ(layouts[i].streams[0].id, done[i].second) << "layout " << i << " out of order";
  }
}

TEST(CaptureTargetSwitch, WindowRectOnlyWhileItsGenerationIsCurrent) {
  Fixture f;
  auto r = capture_target_switch(f.host, CaptureTarget::window(100));
  ASSERT_TRUE(r.ok() && r->has_value());
  const ScreenRect moved{300, 200, 480, 320};
  EXPECT_TRUE(capture_set_window_rect(f.host, (*r)->generation, moved));
  EXPECT_EQ(f.injector->region, moved);
  ASSERT_TRUE(capture_target_switch(f.host, CaptureTarget::single(0)).ok());
  EXPECT_FALSE(capture_set_window_rect(f.host, (*r)->generation, moved));
  EXPECT_FALSE(f.injector->region);
}

TEST(CaptureTargetSwitch, TargetTexts) {
  EXPECT_EQ(capture_target_text(CaptureTarget::single()), "Single(None)");
  EXPECT_EQ(capture_target_text(CaptureTarget::single(1)), "Single(Some(1))");
  EXPECT_EQ(capture_target_text(CaptureTarget::all()), "All");
  EXPECT_EQ(capture_target_text(CaptureTarget::window(1234)), "Window(1234)");
  EXPECT_EQ(capture_target_text(CaptureTarget::app(2, 77, true)), "App { display: 2, pid: 77, top: true }");
}

}  // namespace
}  // namespace quelt
