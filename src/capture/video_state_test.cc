#include "capture/video_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "capture/damage.h"

namespace quelt {
namespace {

class FakePlatform : public CapturePlatform {
 public:
  Result<std::vector<OutputEntry>> list_outputs() override {
    if (fail) return make_error("no session");
    return outputs;
  }
  std::vector<MonitorEntry> list_monitors() override {
    std::vector<MonitorEntry> m;
    for (auto& o : outputs)
      m.push_back({o.name, {int32_t(o.x), int32_t(o.y), int32_t(o.x + o.width), int32_t(o.y + o.height)}});
    return m;
  }
  std::optional<WindowRect> window_bounds(uint32_t h) override {
    auto it = windows.find(h);
    if (it == windows.end()) return std::nullopt;
    return it->second;
  }
  Result<std::vector<WindowEntry>> list_windows() override { return std::vector<WindowEntry>{}; }

  std::vector<OutputEntry> outputs;
  std::map<uint32_t, WindowRect> windows;
  bool fail = false;
};

struct Rig {
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  std::shared_ptr<VideoGlobals> flags = std::make_shared<VideoGlobals>();
  VideoGlobals& globals = *flags;
  DamageMap damage;
  std::vector<std::string> started;
  FrameSender frames = FrameBroadcast::make(kFrameBroadcastCapacity);
  std::shared_ptr<VideoState> state;

  explicit Rig(std::vector<OutputEntry> outs, VideoOptions opt = {}) {
    platform->outputs = std::move(outs);
    DisplayThreadStarter threads;
    threads.encode = [this](auto slot, auto, FrameSender, double, uint32_t) -> Result<void> {
      started.push_back("encode-" + std::to_string(slot->index));
      return {};
    };
    threads.capture = [this](uint64_t index, std::string, auto, auto) -> Result<void> {
      started.push_back("capture-" + std::to_string(index));
      return {};
    };
    state = std::make_shared<VideoState>(platform, threads, frames, opt, flags, &damage);
  }
};

bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<uint32_t> ids(const std::vector<DisplayDesc>& d) {
  std::vector<uint32_t> out;
  for (auto& x : d) out.push_back(x.id);
  return out;
}

TEST(VideoState, TargetResolutionTable) {
  struct Case {
    const char* what;
    std::vector<OutputEntry> outputs;
    CaptureTarget target;
    std::vector<uint32_t> want;
    const char* error;
  };
  const std::vector<OutputEntry> two_second_main = {{"A", 1920, 0, 1920, 1080}, {"B", 0, 0, 1920, 1080}};
  const std::vector<OutputEntry> negative = {{"A", -1920, -100, 1920, 1080}, {"B", -3840, 0, 1920, 1080}};
  const std::vector<OutputEntry> three = {
      {"A", 1920, 0, 1920, 1080}, {"B", 0, 0, 1920, 1080}, {"C", -1280, 0, 1280, 1024}};
  const std::vector<OutputEntry> stacked = {{"A", 0, 1080, 1920, 1080}, {"B", 0, 0, 1920, 1080}};
  const Case cases[] = {
      {"main display is the one at 0,0", two_second_main, CaptureTarget::single(), {1}, nullptr},
      {"no main: first present", negative, CaptureTarget::single(), {0}, nullptr},
      {"index in range", two_second_main, CaptureTarget::single(0), {0}, nullptr},
      {"index == count", two_second_main, CaptureTarget::single(2), {}, "unknown display"},
      {"all by x", three, CaptureTarget::all(), {2, 1, 0}, nullptr},
      {"all stacked by y", stacked, CaptureTarget::all(), {1, 0}, nullptr},
      {"window straddling equally goes to the later display", two_second_main, CaptureTarget::window(7), {1}, nullptr},
      {"window on display A", two_second_main, CaptureTarget::window(8), {0}, nullptr},
      {"minimised window", two_second_main, CaptureTarget::window(99), {}, "that window is gone (or minimized)"},
      {"window off every display", two_second_main, CaptureTarget::window(9), {}, "that window isn't on a display"},
      {"app", two_second_main, CaptureTarget::app(0, 1, false), {}, "app links aren't available on this computer yet"},
  };
  for (const auto& c : cases) {
    Rig rig(c.outputs);
    // Window 7 spans x 1720..2120 over A (at 1920) and B (at 0): 200 px on each.
    rig.platform->windows[7] = {1720, 100, 2120, 500};
    rig.platform->windows[8] = {2000, 100, 2400, 500};
    rig.platform->windows[9] = {5000, 100, 5400, 500};
    auto r = rig.state->open_capture(c.target);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.message(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.message();
    if (std::holds_alternative<CaptureTarget::Window>(c.target.v)) {
      ASSERT_EQ(r->size(), 1u);
      EXPECT_EQ(r->front().id, std::get<CaptureTarget::Window>(c.target.v).handle) << c.what;
      auto slots = rig.state->list_displays();
      EXPECT_EQ((*slots)[c.want[0]]->stream.load(), 0) << c.what;
    } else {
      EXPECT_EQ(ids(*r), c.want) << c.what;
    }
  }
}

TEST(VideoState, UnpluggedDisplayIsUnknownAndComesBackUnderItsSlot) {
  Rig rig({{"A", 0, 0, 1920, 1080}, {"B", 1920, 0, 1280, 1024}});
  ASSERT_TRUE(rig.state->all_displays().ok());
  EXPECT_EQ(rig.started, (std::vector<std::string>{"encode-0", "capture-0", "encode-1", "capture-1"}));
  rig.platform->outputs = {{"A", 0, 0, 1920, 1080}};
  rig.state->displays_changed();
  EXPECT_EQ(rig.state->open_capture(CaptureTarget::single(1)).message(), "unknown display");
  EXPECT_EQ(ids(*rig.state->all_displays()), (std::vector<uint32_t>{0}));
  ASSERT_TRUE(rig.state->display_rect(1));  // absent displays keep their rectangle
  // Back, moved, and a new one: same slot for B, a new index for C, threads only for C.
  rig.platform->outputs = {{"C", -800, 0, 800, 600}, {"B", 3000, 0, 1280, 1024}, {"A", 0, 0, 1920, 1080}};
  rig.state->displays_changed();
  auto all = *rig.state->all_displays();
  EXPECT_EQ(ids(all), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(all[1].x, 3000);
  EXPECT_EQ(rig.started.size(), 6u);
  EXPECT_EQ(rig.started.back(), "capture-2");
  auto rect = rig.state->display_rect(2);
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->x, -800);
}

TEST(VideoState, FirstListingWithoutOutputsFailsAndALaterOneSucceeds) {
  Rig rig({});
  auto r = rig.state->all_displays();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "no displays to capture (is anyone signed in at the computer?)");
  EXPECT_TRUE(rig.state->selected_displays().empty());
  rig.platform->fail = true;
  EXPECT_EQ(rig.state->all_displays().message(), "no session");
  rig.platform->fail = false;
  rig.platform->outputs = {{"A", 0, 0, 800, 600}};
  EXPECT_TRUE(rig.state->all_displays().ok());
  EXPECT_EQ(rig.started.size(), 2u);
}

TEST(VideoState, ThreadStartFailuresAreReportedAndLeaveTheListAbsent) {
  Rig rig({{"A", 0, 0, 800, 600}});
  DisplayThreadStarter t;
  std::shared_ptr<FrameMailbox> seen;
  t.capture = [&](uint64_t, std::string, auto, auto mb) -> Result<void> {
    seen = mb;
    return make_error("out of threads");
  };
  auto state = std::make_shared<VideoState>(rig.platform, t, rig.frames, VideoOptions{}, rig.flags, &rig.damage);
  auto r = state->all_displays();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "starting capture thread: out of threads");
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->take_wait(std::chrono::milliseconds(0)).closed);  // the encode side would end
}

TEST(VideoState, WindowSelectionDescribesTheWindowUntilItCloses) {
  Rig rig({{"A", 0, 0, 1920, 1080}, {"B", 1920, 0, 1920, 1080}});
  rig.platform->windows[42] = {100, 200, 901, 801};
  auto r = rig.state->open_capture(CaptureTarget::window(42));
  ASSERT_TRUE(r.ok());
  const DisplayDesc& d = r->front();
  EXPECT_EQ(d.id, 42u);
  EXPECT_EQ(d.width, 800u);
  EXPECT_EQ(d.height, 600u);
  EXPECT_EQ(d.points_width, 801);
  EXPECT_FALSE(d.main);
  rig.platform->windows.erase(42);
  EXPECT_TRUE(rig.state->selected_displays().empty());
  // A new target clears the crop and asks every selected display for a keyframe.
  auto slots = *rig.state->list_displays();
  for (auto& s : slots) s->keyframe_wanted = false;
  ASSERT_TRUE(rig.state->open_capture(CaptureTarget::all()).ok());
  for (auto& s : slots) {
    EXPECT_EQ(s->window.load(), 0u);
    EXPECT_TRUE(s->keyframe_wanted.load());
  }
  EXPECT_EQ(slots[1]->stream.load(), 1);
}

TEST(VideoState, FailedOpenLeavesTheSelectionAlone) {
  Rig rig({{"A", 0, 0, 1920, 1080}, {"B", 1920, 0, 1920, 1080}});
  ASSERT_TRUE(rig.state->open_capture(CaptureTarget::all()).ok());
  EXPECT_FALSE(rig.state->open_capture(CaptureTarget::single(5)).ok());
  EXPECT_EQ(ids(rig.state->selected_displays()), (std::vector<uint32_t>{0, 1}));
}

TEST(VideoState, KeyframeRequestsAndBitrate) {
  Rig rig({{"A", 0, 0, 1920, 1080}, {"B", 1920, 0, 1920, 1080}}, VideoOptions{1.0, 60, 5'000'000, true, {}});
  ASSERT_TRUE(rig.state->open_capture(CaptureTarget::single(0)).ok());
  auto slots = *rig.state->list_displays();
  EXPECT_EQ(slots[1]->bitrate.load(), 5'000'000u);
  for (auto& s : slots) s->keyframe_wanted = false;
  rig.state->request_keyframe(1);  // only one display selected: nothing
  EXPECT_FALSE(slots[0]->keyframe_wanted || slots[1]->keyframe_wanted);
  rig.state->request_keyframe(0);
  EXPECT_TRUE(slots[0]->keyframe_wanted);
  EXPECT_FALSE(slots[1]->keyframe_wanted);
  rig.state->request_keyframe(std::nullopt);  // every display, selected or not
  EXPECT_TRUE(slots[1]->keyframe_wanted);

  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> sent;
  rig.state->set_secure_sender([&](uint8_t op, std::vector<uint8_t> p) {
    sent.emplace_back(op, p);
    return true;
  });
  rig.state->set_bitrate(0x01020304);
  EXPECT_TRUE(sent.empty());  // the helper isn't capturing
  rig.globals.secure_capture_active = true;
  rig.state->set_bitrate(0);
  rig.state->request_keyframe(std::nullopt);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (std::pair<uint8_t, std::vector<uint8_t>>{'B', {0, 0, 0, 0}}));
  EXPECT_EQ(sent[1], (std::pair<uint8_t, std::vector<uint8_t>>{'K', {255}}));
  EXPECT_EQ(rig.globals.last_bitrate.load(), 0u);
  EXPECT_EQ(slots[0]->bitrate.load(), 0u);
}

TEST(VideoState, LosslessSourceFollowsTheStreamAndIsDroppedWhenSwitchedOff) {
  Rig rig({{"A", 0, 0, 64, 64}, {"B", 64, 0, 64, 64}});
  ASSERT_TRUE(rig.state->open_capture(CaptureTarget::single(1)).ok());
  auto slots = *rig.state->list_displays();
  auto pic = std::make_shared<LosslessPicture>();
  slots[1]->lossless_source = pic;
  slots[1]->frame_count = 12;
  EXPECT_EQ(rig.state->lossless_source(0), pic);
  EXPECT_EQ(rig.state->frame_count(0), 12u);
  EXPECT_EQ(rig.state->frame_count(1), std::nullopt);
  rig.state->set_lossless(true);
  EXPECT_EQ(rig.state->lossless_source(0), pic);
  rig.state->set_lossless(false);
  EXPECT_EQ(rig.state->lossless_source(0), nullptr);
}

TEST(VideoState, DemandPausesAndResumesCapture) {
  Rig rig({{"A", 0, 0, 64, 64}});
  ASSERT_TRUE(rig.state->all_displays().ok());
  rig.state->update_demand();
  EXPECT_TRUE(rig.globals.capture_paused);
  rig.state->demand_on();
  EXPECT_FALSE(rig.globals.capture_paused);
  rig.state->demand_off();
  EXPECT_TRUE(rig.globals.capture_paused);
  // An agent watching display 0 keeps capture running.
  rig.damage.note_query(0, std::chrono::steady_clock::now());
  rig.state->update_demand();
  EXPECT_FALSE(rig.globals.capture_paused);
  rig.damage.note_query(0, std::chrono::steady_clock::now() - std::chrono::seconds(61));
  rig.state->update_demand();
  EXPECT_TRUE(rig.globals.capture_paused);
}

TEST(VideoState, HelperNeverPauses) {
  Rig rig({{"A", 0, 0, 64, 64}}, VideoOptions{1.0, 60, 20'000'000, false, {}});
  ASSERT_TRUE(rig.state->all_displays().ok());
  rig.state->demand_off();
  EXPECT_FALSE(rig.globals.capture_paused);
}

TEST(VideoState, ScreenshotHoldsCaptureAndHonoursThePointerInstant) {
  Rig rig({{"A", 0, 0, 64, 64}, {"B", 64, 0, 64, 64}});
  ASSERT_TRUE(rig.state->all_displays().ok());
  rig.state->update_demand();
  ASSERT_TRUE(rig.globals.capture_paused);
  auto slots = *rig.state->list_displays();
  auto pic = std::make_shared<ScaledPicture>();
  pic->width = 40;
  pic->height = 20;
  pic->pixels.assign(40 * 20 * 4, 100);
  {
    std::lock_guard l(slots[0]->latest_mu);
    slots[0]->latest_picture = pic;
    slots[0]->latest_at = std::chrono::steady_clock::now();
  }
  auto shot = rig.state->screenshot(0, {20, 20});
  EXPECT_FALSE(rig.globals.capture_paused);  // held for 10 seconds
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 20u);
  EXPECT_EQ(shot->height, 10u);
  EXPECT_FALSE(rig.state->screenshot(1, {20, 20}));  // no copy yet
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  rig.state->set_pointer_in_video(true);
  EXPECT_FALSE(rig.state->screenshot(0, {20, 20}));  // the copy predates the pointer
  rig.platform->outputs = {{"B", 64, 0, 64, 64}};
  rig.state->displays_changed();
  EXPECT_FALSE(rig.state->display_present(0));
  EXPECT_TRUE(rig.state->display_present(1));
  EXPECT_FALSE(rig.state->display_present(7));
}

TEST(VideoState, HoldsLingerBeforeCaptureStops) {
  std::vector<bool> idle;
  std::mutex mu;
  VideoOptions options;
  options.on_idle = [&](bool v) {
    std::lock_guard l(mu);
    idle.push_back(v);
  };
  Rig rig({{"A", 0, 0, 64, 64}}, options);
  rig.globals.linger = std::chrono::milliseconds(300);
  ASSERT_TRUE(rig.state->all_displays().ok());
  auto wait_for = [&](bool paused) {
    for (int i = 0; i < 200 && rig.globals.capture_paused != paused; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return rig.globals.capture_paused == paused;
  };
  auto last_idle = [&]() -> std::optional<bool> {
    std::lock_guard l(mu);
    if (idle.empty()) return std::nullopt;
    return idle.back();
  };
  {
    CaptureHold hold(rig.state);
    EXPECT_TRUE(wait_for(false));
    // The status hears that capture runs while someone holds it.
    EXPECT_TRUE(eventually([&] { return last_idle() == false; }));
  }
  // Another viewer comes back within the linger: capture never pauses.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto again = std::make_unique<CaptureHold>(rig.state);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(rig.globals.capture_paused);
  again.reset();
  EXPECT_TRUE(wait_for(true));
  // The job tells the status after it paused capture.
  EXPECT_TRUE(eventually([&] { return last_idle() == true; }));
  // The hold's linger thread keeps the state; the status hook's captures must outlive it.
  rig.state.reset();
}

}  // namespace
}  // namespace quelt
