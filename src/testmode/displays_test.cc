#include "testmode/displays.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quelt {
namespace {

struct Px {
  uint8_t b, g, r, a;
  bool operator==(const Px&) const = default;
};

Px at(const CapturedFrame& f, uint64_t x, uint64_t y) {
  Px p;
  std::memcpy(&p, f.pixels.data() + y * f.stride + x * 4, 4);
  return p;
}

TEST(TestSize, Table) {
  struct Case {
    const char* text;
    uint64_t w, h;
  };
  const Case cases[] = {
      {"1280x720", 1280, 720},
      {" +1280 x 720 ", 1280, 720},
      {"1281x720", 640, 360},
      {"1280X720", 640, 360},
      {"64x64", 640, 360},
      {"1280x720x3", 640, 360},
      {"7680x4320", 7680, 4320},
      {"7682x4320", 640, 360},
      {"128x128", 128, 128},
      {"abc", 640, 360},
      {"", 640, 360},
      {"x", 640, 360},
  };
  for (const auto& c : cases) {
    auto s = test_size_parse(c.text);
    EXPECT_EQ(s.width, c.w) << c.text;
    EXPECT_EQ(s.height, c.h) << c.text;
  }
  EXPECT_EQ(test_size_parse(nullptr).width, 640u);
}

TEST(BenchMode, OnlyExactLowerCaseNames) {
  EXPECT_EQ(bench_mode_parse("still"), BenchMode::kStill);
  EXPECT_EQ(bench_mode_parse("Still"), BenchMode::kNone);
  EXPECT_EQ(bench_mode_parse("noise"), BenchMode::kNoise);
  EXPECT_EQ(bench_mode_parse(nullptr), BenchMode::kNone);
  EXPECT_EQ(bench_mode_parse("anim"), BenchMode::kAnim);
  EXPECT_EQ(bench_mode_parse("scroll"), BenchMode::kScroll);
  EXPECT_EQ(bench_mode_parse(""), BenchMode::kNone);
  EXPECT_EQ(bench_mode_parse("noise "), BenchMode::kNone);
}

TEST(TestPattern, TargetColoursAndTheMovingBar) {
  const Px colours[] = {{200, 80, 30, 255}, {30, 160, 89, 255}, {170, 60, 160, 255}, {60, 60, 200, 255}};
  const Px white{255, 255, 255, 255};
  for (size_t i = 0; i < 4; ++i) {
    auto f = testmode_draw_frame(i, 640, 360, 10, BenchMode::kNone, 0);
    EXPECT_EQ(f.stride, 640u * 4);
    EXPECT_FALSE(f.rgba);
    EXPECT_EQ(at(f, 79, 5), colours[i]);  // left of the bar (bar starts at 80)
    EXPECT_EQ(at(f, 80, 5), white);
    EXPECT_EQ(at(f, 103, 359), white);
    EXPECT_EQ(at(f, 104, 5), colours[i]);  // the bar is 24 wide
  }
  // Past the right edge the bar restarts at the left and is not wrapped.
  auto f = testmode_draw_frame(0, 640, 360, 79, BenchMode::kNone, 0);  // 632
  EXPECT_EQ(at(f, 639, 0), white);
  EXPECT_EQ(at(f, 0, 0), colours[0]);
  auto g = testmode_draw_frame(0, 640, 360, 80, BenchMode::kNone, 0);  // 640 mod 640 = 0
  EXPECT_EQ(at(g, 0, 0), white);
  // Windows keep the plain pattern in bench modes.
  auto w = testmode_draw_frame(2, 480, 320, 0, BenchMode::kAnim, 0);
  EXPECT_EQ(at(w, 200, 200), colours[2]);
}

TEST(TestPattern, StampReadsBackCounterTimeAndCheck) {
  for (BenchMode mode : {BenchMode::kAnim, BenchMode::kScroll, BenchMode::kStill, BenchMode::kNoise}) {
    for (auto [w, h] : {std::pair<uint64_t, uint64_t>{640, 360}, {1920, 1080}, {128, 128}}) {
      auto f = testmode_draw_frame(0, w, h, 0x1234567, mode, 0xAB123456);
      auto s = testmode_read_stamp(f.pixels.data(), w, h, f.stride);
      ASSERT_TRUE(s);
      EXPECT_EQ(s->counter, 0x4567);
      EXPECT_EQ(s->ms, 0x123456u);
      EXPECT_TRUE(s->check_ok);
    }
  }
  // A damaged stamp fails its check.
  auto f = testmode_draw_frame(1, 640, 360, 3, BenchMode::kStill, 77);
  const uint64_t g = 640 / 64;
  for (uint64_t y = g; y < 2 * g; ++y) std::memset(f.pixels.data() + y * f.stride + 3 * g * 4, 0xFF, g * 4);  // bit 2
  auto s = testmode_read_stamp(f.pixels.data(), 640, 360, f.stride);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->check_ok && s->counter == 3);
}

TEST(TestPattern, BenchPageHeaderInkAndScroll) {
  const Px header{208, 112, 48, 255}, background{245, 245, 245, 255};
  auto still = testmode_draw_frame(0, 640, 480, 0, BenchMode::kStill, 0);
  EXPECT_EQ(at(still, 600, 0), header);            // band 0 is a header band
  EXPECT_EQ(at(still, 600, 24 * 17 + 3), header);  // and band 17
  EXPECT_EQ(at(still, 10, 48 + 2), background);    // band 2, row 2 of the band (below the stamp)
  // Band 2, rows 5..17 carry ink between x 41 and its end, nothing at x <= 40.
  bool ink = false;
  for (uint64_t x = 41; x < 600; ++x) ink |= at(still, x, 48 + 8) != background;
  EXPECT_TRUE(ink);
  EXPECT_EQ(at(still, 40, 48 + 8), background);
  // Scroll: output row r shows page row (counter * 6 + r) mod height.
  auto scroll = testmode_draw_frame(0, 640, 480, 3, BenchMode::kScroll, 0);
  for (uint64_t r : {100u, 200u, 470u}) {
    uint64_t src = (18 + r) % 480;
    EXPECT_EQ(0, std::memcmp(scroll.pixels.data() + r * scroll.stride + 400 * 4,
                             still.pixels.data() + src * still.stride + 400 * 4, 200 * 4))
        << r;
  }
}

TEST(TestPattern, AnimSquareMovesEightPixelsAFrame) {
  const uint64_t w = 640, h = 480, s = h / 4, top = h / 2 - h / 8;
  auto f = testmode_draw_frame(0, w, h, 5, BenchMode::kAnim, 0);
  const Px sq{5 ^ 0x40, 64, 5 ^ 0xE0, 255};
  EXPECT_EQ(at(f, 40, top), sq);
  EXPECT_EQ(at(f, 40 + s - 1, top + s - 1), sq);
  EXPECT_NE(at(f, 39, top), sq);
  EXPECT_NE(at(f, 40 + s, top), sq);
}

TEST(TestDisplays, CaptureTargetsAndSlots) {
  TestDisplays d({1280, 720}, 60);
  const auto& t = d.targets();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[1].x, 1280);
  EXPECT_TRUE(t[0].main);
  EXPECT_EQ(t[3].x, 100);
  EXPECT_EQ(t[3].id, 101u);

  struct Case {
    CaptureTarget target;
    std::vector<int32_t> slots;
    const char* error;
  };
  const Case cases[] = {
      {CaptureTarget::single(), {0, -1, -1, -1}, nullptr},
      {CaptureTarget::all(), {0, 1, -1, -1}, nullptr},
      {CaptureTarget::window(101), {-1, -1, -1, 0}, nullptr},
      {CaptureTarget::single(1), {-1, 0, -1, -1}, nullptr},
      {CaptureTarget::single(2), {-1, 0, -1, -1}, "unknown display"},
      {CaptureTarget::window(1), {-1, 0, -1, -1}, "that window is gone"},
      {CaptureTarget::app(0, 0, false), {-1, 0, -1, -1}, "app sessions aren't simulated in test mode"},
  };
  for (const auto& c : cases) {
    for (size_t i = 0; i < 4; ++i) d.keyframe_request(i) = false;
    auto r = d.open_capture(c.target);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.message(), c.error);
    } else {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r->size(), d.selected_displays().size());
    }
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(d.slot(i).load(), c.slots[i]) << i;
      if (!c.error) {
        EXPECT_EQ(d.keyframe_request(i).load(), c.slots[i] >= 0) << i;
      }
    }
  }
}

TEST(TestDisplays, KeyframesFpsWidthsAndPreviews) {
  TestDisplays d({1280, 720}, 120);
  ASSERT_TRUE(d.open_capture(CaptureTarget::all()).ok());
  for (size_t i = 0; i < 4; ++i) d.keyframe_request(i) = false;
  d.request_keyframe(1);
  EXPECT_FALSE(d.keyframe_request(0));
  EXPECT_TRUE(d.keyframe_request(1));
  d.request_keyframe(std::nullopt);
  EXPECT_TRUE(d.keyframe_request(0));
  EXPECT_FALSE(d.keyframe_request(2));

  d.set_frame_rate(0);
  EXPECT_EQ(test_encoder_state().fps.load(), 1u);
  d.set_frame_rate(500);
  EXPECT_EQ(test_encoder_state().fps.load(), 120u);

  d.set_encode_widths({640, std::nullopt});
  EXPECT_EQ(d.wanted_width(0).load(), 640u);
  EXPECT_EQ(d.wanted_width(1).load(), 1280u);
  d.set_encode_widths({4000});
  EXPECT_EQ(d.wanted_width(0).load(), 1280u);  // never above the native width

  auto p = d.screenshot(1, {320, 320});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 320u);
  EXPECT_EQ(p->height, 180u);
  EXPECT_FALSE(d.screenshot(100, {320, 320}));

  auto windows = d.list_windows();
  ASSERT_TRUE(windows.ok());
  ASSERT_EQ(windows->size(), 2u);
  EXPECT_EQ((*windows)[0].title, "Notes — todo.txt");
  EXPECT_EQ((*windows)[1].app, "Terminal");
  EXPECT_EQ((*windows)[1].x, 100);
}

TEST(TestRecords, DisplaysSideBySideThenTheWindows) {
  const std::vector<DisplayDesc> want = {
      {0, 640, 360, 0, 0, 640, 360, true, false, 0},
      {1, 640, 360, 640, 0, 640, 360, false, false, 0},
      {100, 480, 320, 40, 40, 480, 320, false, false, 0},
      {101, 480, 320, 100, 40, 480, 320, false, false, 0},
  };
  EXPECT_EQ(testmode_records_fold(640, 360, 2, {100, 101}), want);
  EXPECT_EQ(TestDisplays(TestSize{}, 30).targets(), want) << "what the test source shows";
  auto later = testmode_records_fold(800, 600, 0, {7}, 2);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].x, 160) << "k counts from the first position";
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

TEST(TestCanvas, PatchedFramesEqualFreshlyDrawnOnes) {
  TestCanvas canvas;
  struct Step {
    size_t index;
    uint64_t w, h;
    BenchMode mode;
  };
  const Step steps[] = {{0, 640, 360, BenchMode::kAnim},  {0, 640, 360, BenchMode::kStill},
                        {0, 320, 200, BenchMode::kAnim},  {1, 320, 200, BenchMode::kScroll},
                        {1, 320, 200, BenchMode::kNoise}, {2, 480, 320, BenchMode::kAnim},
                        {0, 640, 360, BenchMode::kNone}};
  uint64_t counter = 0;
  for (const auto& s : steps) {
    for (int i = 0; i < 5; ++i, counter += 7) {
      const auto& got = canvas.draw(s.index, s.w, s.h, counter, s.mode, uint32_t(counter * 33));
      auto want = testmode_draw_frame(s.index, s.w, s.h, counter, s.mode, uint32_t(counter * 33));
      ASSERT_EQ(got.width, want.width);
      ASSERT_EQ(got.stride, want.stride);
      ASSERT_TRUE(got.pixels == want.pixels) << "index " << s.index << " frame " << counter;
    }
  }
  // After the buffer was handed out and changed, the next frame is drawn whole.
  canvas.frame().pixels.assign(canvas.frame().pixels.size(), 1);
  const auto& got = canvas.draw(0, 640, 360, 3, BenchMode::kNone, 0);
  EXPECT_TRUE(got.pixels == testmode_draw_frame(0, 640, 360, 3, BenchMode::kNone, 0).pixels);
}

}  // namespace
}  // namespace quelt
