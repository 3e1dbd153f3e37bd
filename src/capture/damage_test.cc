#include "capture/damage.h"

#include <gtest/gtest.h>

namespace quelt {
namespace {

using Clock = std::chrono::steady_clock;

TEST(Damage, FirstEmptyReportCreatesTheGridWithoutCounting) {
  DamageMap m;
  m.apply_rects(0, 64, 64, {});
  EXPECT_EQ(m.generation(), 0u);
  auto s = m.query_region(0, std::nullopt);
  EXPECT_EQ(s.latest, 0u);
}

TEST(Damage, EmptyOrOutsideRectanglesChangeNothing) {
  DamageMap m;
  m.apply_rects(0, 64, 64, {{10, 10, 10, 20}, {70, 70, 80, 80}, {30, 5, 20, 9}});
  EXPECT_EQ(m.generation(), 0u);
  EXPECT_EQ(m.signal().value(), 0u);
}

// What an agent's wait calls settled rests on looks: every report is one,
// changed or not, and so is a round that found nothing.
TEST(Damage, EveryReportAndEveryRoundIsALook) {
  DamageMap m;
  m.note_look(0);  // no grid yet: nothing to have looked at
  EXPECT_FALSE(m.query_region(0, std::nullopt).looked);
  EXPECT_EQ(m.looks().value(), 0u);
  const auto before = Clock::now();
  m.apply_rects(0, 64, 64, {});
  auto first = m.query_region(0, DamageRegion{0, 0, 0.25, 0.25}).looked;
  ASSERT_TRUE(first);
  EXPECT_GE(*first, before);
  EXPECT_EQ(m.looks().value(), 1u);
  m.note_look(0);
  m.apply_rects(0, 64, 64, {{0, 0, 8, 8}});
  const auto last = m.query_region(0, std::nullopt);
  ASSERT_TRUE(last.looked);
  EXPECT_GE(*last.looked, *first);
  EXPECT_EQ(last.at, *last.looked);  // the change and its look are one moment
  EXPECT_EQ(m.looks().value(), 3u);
  EXPECT_EQ(m.signal().value(), 1u);  // only the change is a change
  EXPECT_FALSE(m.query_region(1, std::nullopt).looked);
}

TEST(Damage, TileBordersAndScaledReports) {
  struct Case {
    const char* what;
    uint64_t w, h;  // report size; the grid is 64 x 64
    DamageRect r;
    DamageRegion probe_hit, probe_miss;
  };
  // Probes are tile-sized fractions of a 64 x 64 grid (one tile = 0.25).
  const Case cases[] = {
      {"ends on a border", 64, 64, {0, 0, 16, 16}, {0, 0, 0.25, 0.25}, {0.25, 0, 0.25, 0.25}},
      {"one pixel past", 64, 64, {0, 0, 17, 16}, {0.25, 0, 0.25, 0.25}, {0, 0.25, 0.25, 0.25}},
      {"half size, scaled out", 32, 32, {8, 8, 9, 9}, {0.25, 0.25, 0.25, 0.25}, {0.5, 0.5, 0.25, 0.25}},
  };
  for (const auto& c : cases) {
    DamageMap m;
    m.apply_rects(0, 64, 64, {});
    m.apply_rects(0, c.w, c.h, {c.r});
    EXPECT_EQ(m.generation(), 1u) << c.what;
    EXPECT_EQ(m.query_region(0, c.probe_hit).latest, 1u) << c.what;
    EXPECT_EQ(m.query_region(0, c.probe_miss).latest, 0u) << c.what;
  }
}

TEST(Damage, HalfSizeReportMarksTheSameTilesAsFullSize) {
  DamageMap full, half;
  full.apply_rects(0, 100, 60, {});
  half.apply_rects(0, 100, 60, {});
  full.apply_rects(0, 100, 60, {{20, 10, 42, 36}});
  half.apply_rects(0, 50, 30, {{10, 5, 21, 18}});
  for (double y = 0; y < 1; y += 0.25)
    for (double x = 0; x < 1; x += 0.15) {
      DamageRegion r{x, y, 0.01, 0.01};
      EXPECT_EQ(full.query_region(0, r).latest, half.query_region(0, r).latest) << x << "," << y;
    }
}

TEST(Damage, QueriesWithoutGridOrWithEmptyRegion) {
  DamageMap m;
  m.apply_rects(1, 64, 64, {{0, 0, 64, 64}});
  auto none = m.query_region(7, std::nullopt);
  EXPECT_EQ(none.latest, 0u);
  EXPECT_EQ(none.counter, 1u);
  EXPECT_EQ(m.query_region(7, DamageRegion{}).at, none.at);  // the default time stays put
  EXPECT_EQ(m.query_region(1, DamageRegion{0.5, 0.5, 0, 0.5}).latest, 0u);
  EXPECT_EQ(m.query_region(1, DamageRegion{0, 0, 1, 1}).latest, 1u);
}

TEST(Damage, DisplaysShareOneCounter) {
  DamageMap m;
  m.apply_rects(0, 32, 32, {{0, 0, 8, 8}});
  m.apply_rects(1, 32, 32, {{0, 0, 8, 8}});
  m.apply_rects(1, 32, 32, {{16, 16, 20, 20}});
  auto d0 = m.query_region(0, std::nullopt);
  EXPECT_EQ(d0.latest, 1u);
  EXPECT_EQ(d0.counter, 3u);
  EXPECT_EQ(m.query_region(1, DamageRegion{0, 0, 1, 1}).latest, 3u);
  EXPECT_EQ(m.query_region(1, DamageRegion{0, 0, 0.25, 0.25}).latest, 2u);
  EXPECT_EQ(m.signal().value(), 3u);
}

TEST(Damage, RecentlyQueriedLastsJustUnderSixtySeconds) {
  DamageMap m;
  const auto t = Clock::now();
  m.note_query(2, t);
  EXPECT_TRUE(m.recently_queried(2, t + std::chrono::milliseconds(59'999)));
  EXPECT_FALSE(m.recently_queried(2, t + std::chrono::seconds(60)));
  EXPECT_TRUE(m.recently_queried(2, t - std::chrono::seconds(1)));  // a clock step back still counts
  EXPECT_FALSE(m.recently_queried(3, t));
}

TEST(Damage, PictureComparisonFindsChangedTileRuns) {
  const uint64_t w = 40, h = 20;  // tile columns 0..2 (the last is 8 wide), bands 0..1
  std::vector<uint8_t> prev(w * h * 4, 0), cur(w * h * 4, 0);
  auto set = [&](uint64_t x, uint64_t y) { cur[(y * w + x) * 4 + 1] = 9; };
  set(3, 2);    // band 0, column 0
  set(17, 15);  // band 0, column 1 (joins column 0 into one run)
  set(39, 19);  // band 1, column 2 (right and bottom edges)
  auto rects = damage_compare_pictures(prev, cur.data(), w, h);
  const std::vector<DamageRect> want = {{0, 0, 32, 16}, {32, 16, 40, 20}};
  EXPECT_EQ(rects, want);
  EXPECT_EQ(prev, cur);
  EXPECT_TRUE(damage_compare_pictures(prev, cur.data(), w, h).empty());
}

}  // namespace
}  // namespace quelt

#include <atomic>
#include <thread>

#include "capture/video_source.h"

namespace quelt {
namespace {

// A source with displays 0 and 1, neither captured live, whose pictures change on request.
class ChangingSource : public VideoSource {
 public:
  std::atomic<int> shots{0};
  std::atomic<uint8_t> shade{10};
  std::vector<DisplayDesc> selected_displays() override { return {}; }
  void request_keyframe(std::optional<uint8_t>) override {}
  Result<std::vector<DisplayDesc>> open_capture(const CaptureTarget&) override { return make_error("no"); }
  Result<std::vector<DisplayDesc>> all_displays() override {
    DisplayDesc a, b;
    b.id = 1;
    return std::vector<DisplayDesc>{a, b};
  }
  void set_bitrate(uint32_t) override {}
  void set_frame_rate(uint32_t) override {}
  Result<std::vector<WindowEntry>> list_windows() override { return std::vector<WindowEntry>{}; }
  std::shared_ptr<const LosslessPicture> lossless_source(uint8_t) override { return nullptr; }
  std::optional<uint64_t> frame_count(uint8_t) override { return std::nullopt; }
  void set_lossless(bool) override {}
  std::optional<ScaledPicture> screenshot(uint32_t, Box) override {
    ++shots;
    ScaledPicture p;
    p.width = 64;
    p.height = 32;
    p.pixels.assign(64 * 32 * 4, 0);
    for (uint64_t y = 16; y < 32; ++y)  // the lower-right tile only
      for (uint64_t x = 48; x < 64; ++x) p.pixels[(y * 64 + x) * 4] = shade;
    return p;
  }
};

TEST(DamageWatch, UnknownDisplayStartsNothing) {
  auto source = std::make_shared<ChangingSource>();
  damage_map().watch_display(source, 7);
  EXPECT_FALSE(damage_map().polling(7));
  EXPECT_FALSE(damage_map().recently_queried(7));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(source->shots.load(), 0);
}

TEST(DamageWatch, PollingComparesScreenshotsOfADisplayWithoutLiveCapture) {
  auto source = std::make_shared<ChangingSource>();
  damage_map().watch_display(source, 1);
  damage_map().watch_display(source, 1);  // one poll thread per display
  EXPECT_TRUE(damage_map().polling(1));
  EXPECT_TRUE(damage_map().recently_queried(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(damage_map().generation(), 0u);  // same pictures: nothing changed
  source->shade = 200;
  uint64_t gen = 0;
  for (int i = 0; i < 50 && gen == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gen = damage_map().generation();
  }
  ASSERT_EQ(gen, 1u);
  EXPECT_EQ(damage_map().query_region(1, DamageRegion{0.75, 0.5, 0.25, 0.5}).latest, 1u);
  EXPECT_EQ(damage_map().query_region(1, DamageRegion{0, 0, 0.7, 1}).latest, 0u);
  const int shots = source->shots.load();
  EXPECT_GE(shots, 3);
  EXPECT_LE(shots, 12);  // one every 200 ms, one thread
}

// An agent reads the counter right after asking for the watch (a screenshot's
// or a wait's `seq`): the picture compared from is taken before that, so a
// change made at once after it counts, however late the thread first looks.
TEST(DamageWatch, AChangeRightAfterTheFirstWatchCounts) {
  auto source = std::make_shared<ChangingSource>();
  source->shade = 30;
  damage_map().watch_display(source, 0);
  EXPECT_EQ(source->shots.load(), 1) << "the first picture taken before the watch returned";
  ASSERT_TRUE(damage_map().query_region(0, std::nullopt).looked) << "and counted as a look";
  const uint64_t seq = damage_map().generation();
  source->shade = 220;
  uint64_t latest = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (latest <= seq && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    latest = damage_map().query_region(0, DamageRegion{0.75, 0.5, 0.25, 0.5}).latest;
  }
  EXPECT_GT(latest, seq);
  EXPECT_EQ(damage_map().query_region(0, DamageRegion{0, 0, 0.7, 1}).latest, 0u) << "only the changed tile";
}

}  // namespace
}  // namespace quelt
