#include "video/cursor_thread.h"

#include <gtest/gtest.h>

#include <thread>

#include "testmode/cursor.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"
#include "video/test_backend.h"

namespace quelt {
namespace {

using testing::RecordingHost;

struct ScriptedSource : CursorSource {
  std::vector<std::optional<CursorSnapshot>> script;
  size_t next = 0;
  std::optional<CursorSnapshot> poll(VideoSource&) override {
    if (next >= script.size()) return script.empty() ? std::nullopt : script.back();
    return script[next++];
  }
};

CursorSnapshot at(double x, double y, std::optional<uint32_t> side = std::nullopt) {
  CursorSnapshot s;
  s.x = x;
  s.y = y;
  s.visible = true;
  if (side) {
    s.width = s.height = *side;
    s.picture = std::vector<uint8_t>(size_t(*side) * *side * 4, 255);
  }
  return s;
}

DisplayDesc display(double x, double w) {
  DisplayDesc d;
  d.x = x;
  d.points_width = w;
  d.points_height = 100;
  return d;
}

size_t cursor_messages(RecordingHost& h) {
  size_t n = 0;
  for (const auto& m : h.messages()) n += std::holds_alternative<messages::server::Cursor>(m);
  return n;
}

struct LocalViewer {
  explicit LocalViewer(RecordingHost& h) : video(*h.video) { ++video.pointer.local_viewers; }
  ~LocalViewer() { --video.pointer.local_viewers; }
  VideoServices& video;
};

TEST(CursorCycle, DisplaysEdgesAndGaps) {
  RecordingHost h;
  LocalViewer viewer(h);
  h.backend->displays = {display(0, 100), display(150, 100)};
  auto src = std::make_unique<ScriptedSource>();
  auto* script = src.get();
  CursorCycle cycle(*h.video, h.host, std::move(src));
  struct Case {
    double x, y;
    uint8_t display;
    float fx, fy;
  };
  const Case cases[] = {
      {50, 25, 0, 0.5f, 0.25f},  {100, 10, 255, 0, 0},  // the right edge belongs to nobody here
      {125, 10, 255, 0, 0},                             // the gap
      {150, 99, 1, 0.0f, 0.99f}, {-1, 10, 255, 0, 0},
  };
  for (const auto& c : cases) {
    script->script = {at(c.x, c.y)};
    script->next = 0;
    cycle.step();
    const auto s = h.video->cursor.get();
    EXPECT_EQ(s.display, c.display) << c.x;
    EXPECT_FLOAT_EQ(s.x, c.fx) << c.x;
    EXPECT_FLOAT_EQ(s.y, c.fy) << c.x;
    EXPECT_TRUE(s.visible);
  }
}

TEST(CursorCycle, ShapesGetSerialsAndOversizedOnesAreSkipped) {
  RecordingHost h;
  LocalViewer viewer(h);
  h.backend->displays = {display(0, 100)};
  auto src = std::make_unique<ScriptedSource>();
  src->script = {at(1, 1, 8), at(1, 1), at(2, 2, 257), at(2, 2, 16)};
  CursorCycle cycle(*h.video, h.host, std::move(src));
  cycle.step();
  EXPECT_EQ(h.video->cursor.get().serial, 1u);
  EXPECT_EQ(h.video->cursor_latest.get()->w, 8u);
  cycle.step();
  cycle.step();  // 257 wide: not sent
  EXPECT_EQ(cursor_messages(h), 1u);
  EXPECT_EQ(h.video->cursor_latest.get()->w, 8u);
  cycle.step();
  EXPECT_EQ(cursor_messages(h), 2u);
  EXPECT_EQ(h.video->cursor.get().serial, 2u);
}

TEST(CursorCycle, NothingIsSampledWithoutLocalViewers) {
  RecordingHost h;
  auto src = std::make_unique<ScriptedSource>();
  src->script = {at(1, 1, 8)};
  auto* script = src.get();
  CursorCycle cycle(*h.video, h.host, std::move(src));
  cycle.step();
  EXPECT_EQ(script->next, 0u);
  EXPECT_EQ(cursor_messages(h), 0u);
}

TEST(CursorCycle, MoverIsTheViewerWhoseInputMovedThePointer) {
  RecordingHost h;
  LocalViewer viewer(h);
  h.backend->displays = {display(0, 100)};
  auto src = std::make_unique<ScriptedSource>();
  auto* script = src.get();
  CursorCycle cycle(*h.video, h.host, std::move(src));
  auto& g = h.video->pointer;
  while (input_clock_ms() < 400) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  g.last_mover = 42;
  g.last_move_ms = input_clock_ms();
  script->script = {at(10, 10)};
  cycle.step();
  EXPECT_EQ(h.video->cursor.get().mover, 42u);
  // Standing still keeps the mover.
  script->next = 0;
  cycle.step();
  EXPECT_EQ(h.video->cursor.get().mover, 42u);
  // Moving long after the last input: nobody.
  g.last_move_ms = input_clock_ms() - 300;
  script->script = {at(11, 10)};
  script->next = 0;
  cycle.step();
  EXPECT_EQ(h.video->cursor.get().mover, 0u);
  g.last_mover = 0;
}

TEST(PointerMode, WantedModeTable) {
  struct Case {
    uint32_t wanters;
    uint64_t act, now;
    uint8_t want;
  };
  const Case cases[] = {
      {0, 0, 100'000, 0},                                 // no agent ever
      {0, 41'000, 100'000, 1},                            // 59 s ago
      {0, 40'001, 100'000, 1},  {0, 40'000, 100'000, 0},  // a whole minute
      {0, 100'500, 100'000, 1},                           // an action stamped after now counts as just now
      {1, 0, 100'000, 1},                                 // a viewer or a recording wants it
  };
  for (const auto& c : cases) EXPECT_EQ(pointer_mode_wanted(c.wanters, c.act, c.now), c.want) << c.act;
}

TEST(PointerMode, ChangesAreAppliedOnceEach) {
  RecordingHost h;
  auto& g = h.video->pointer;
  cursor_update_pointer_mode(*h.video);  // the first call always decides
  EXPECT_EQ(pointer_mode(*h.video), 0);
  g.agent_last_act_ms = input_clock_ms();
  cursor_update_pointer_mode(*h.video);
  cursor_update_pointer_mode(*h.video);
  EXPECT_EQ(pointer_mode(*h.video), 1);
  EXPECT_TRUE(h.video->cursor.get().in_video);
  g.agent_last_act_ms = 0;
  ++g.video_wanters;
  cursor_update_pointer_mode(*h.video);
  EXPECT_EQ(pointer_mode(*h.video), 1);
  --g.video_wanters;
  cursor_update_pointer_mode(*h.video);
  EXPECT_EQ(pointer_mode(*h.video), 0);
  EXPECT_FALSE(h.video->cursor.get().in_video);
  std::lock_guard l(h.backend->mu);
  EXPECT_EQ(h.backend->pointer_in_video, (std::vector<bool>{false, true, false}));
}

TEST(CursorCycle, TestCursorGivesItsShapeOnce) {
  RecordingHost h;
  LocalViewer viewer(h);
  h.backend->displays = {display(0, 100)};
  testmode_set_pointer_spot(PointerOnStream{0, 0.25f, 0.5f});
  CursorCycle cycle(*h.video, h.host, std::make_unique<TestCursor>());
  cycle.step();
  cycle.step();
  EXPECT_EQ(cursor_messages(h), 1u);
  const auto s = h.video->cursor.get();
  EXPECT_EQ(s.display, 0);
  EXPECT_FLOAT_EQ(s.x, 0.25f);
  EXPECT_FLOAT_EQ(s.y, 0.5f);
  testmode_set_pointer_spot(std::monostate{});
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

TEST(CursorSourcePick, TestModeTakesTheTestCursor) {
  struct Desktop : CursorSource {
    std::optional<CursorSnapshot> poll(VideoSource&) override { return std::nullopt; }
  };
  auto desktop = std::make_unique<Desktop>();
  auto* raw = desktop.get();
  auto picked = cursor_source_pick(std::move(desktop));
  EXPECT_EQ(picked.get(), raw);
  const quelt::testing::ScopedTestMode test_mode;
  EXPECT_NE(dynamic_cast<TestCursor*>(cursor_source_pick(std::make_unique<Desktop>()).get()), nullptr);
}

TEST(CursorWatch, ListenersHearEveryChangeUntilTheyStopListening) {
  CursorWatch watch;
  int first = 0, second = 0;
  const uint64_t a = watch.listen([&] { ++first; });
  const uint64_t b = watch.listen([&] { ++second; });
  EXPECT_NE(a, b);
  CursorState s;
  s.serial = 3;
  watch.publish(s);
  watch.set_in_video(false);
  EXPECT_FALSE(watch.get().in_video);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 2);
  watch.unlisten(a);
  watch.publish(s);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 3);
  EXPECT_EQ(watch.get().serial, 3u);
  watch.unlisten(b);
  watch.unlisten(b);  // twice is harmless
  watch.publish(s);
  EXPECT_EQ(second, 3);
}

}  // namespace
}  // namespace quelt
