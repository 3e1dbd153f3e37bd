#include "video/lossless_crops.h"

#include <gtest/gtest.h>

#include <random>

#include "video/png_read_test_util.h"
#include "video/sharp_text.h"
#include "video/test_backend.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;
using testing::RecordingHost;
using testing::video_jobs_drain;

LosslessPicture picture(uint64_t w, uint64_t h, uint8_t fill = 10) {
  LosslessPicture p;
  p.width = w;
  p.height = h;
  p.pixels.assign(w * h * 4, fill);
  for (size_t i = 3; i < p.pixels.size(); i += 4) p.pixels[i] = 255;
  return p;
}

void poke(LosslessPicture& p, uint64_t x, uint64_t y, size_t channel = 0) {
  p.pixels[(y * p.width + x) * 4 + channel] ^= 0x55;
}

TEST(LosslessDiff, ChangeRectangleTable) {
  const auto base = picture(64, 48);
  EXPECT_FALSE(lossless_diff_rect(&base, base));
  EXPECT_EQ(lossless_diff_rect(nullptr, base), (PixelRect{0, 0, 64, 48}));
  const auto other_size = picture(32, 48);
  EXPECT_EQ(lossless_diff_rect(&other_size, base), (PixelRect{0, 0, 64, 48}));

  auto one = base;
  poke(one, 5, 7);
  EXPECT_EQ(lossless_diff_rect(&base, one), (PixelRect{5, 7, 1, 1}));

  auto two = base;
  poke(two, 10, 2);
  poke(two, 3, 40);
  EXPECT_EQ(lossless_diff_rect(&base, two), (PixelRect{3, 2, 8, 39}));

  // Only the fourth byte differs: the rows differ, no pixel does.
  auto alpha = base;
  poke(alpha, 20, 20, 3);
  EXPECT_FALSE(lossless_diff_rect(&base, alpha));

  // Corners, and a red-only change.
  auto corners = base;
  poke(corners, 0, 0, 2);
  poke(corners, 63, 47, 1);
  EXPECT_EQ(lossless_diff_rect(&base, corners), (PixelRect{0, 0, 64, 48}));

  // A middle row that is equal is skipped while the bounds still span it.
  auto gap = base;
  poke(gap, 30, 10);
  poke(gap, 31, 12);
  EXPECT_EQ(lossless_diff_rect(&base, gap), (PixelRect{30, 10, 2, 3}));
}

TEST(LosslessDiff, ShortPixelBuffersAreRefused) {
  auto a = picture(8, 8), b = picture(8, 8);
  b.pixels.resize(10);
  EXPECT_FALSE(lossless_diff_rect(&a, b));
}

TEST(LosslessMessage, HeaderLayout) {
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G'};
  auto bytes = lossless_message({0, {0, 0, 64, 48}, 640, 360, 123456}, png);
  const std::string header = R"({"stream":0,"x":0,"y":0,"w":64,"h":48,"fw":640,"fh":360,"capture_us":123456})";
  ASSERT_EQ(bytes.size(), 5 + header.size() + png.size());
  EXPECT_EQ(bytes[0], 0x50);
  EXPECT_EQ(bytes[1], header.size());
  EXPECT_EQ(bytes[2], 0);
  EXPECT_EQ(std::string(bytes.begin() + 5, bytes.begin() + 5 + long(header.size())), header);
  EXPECT_EQ(bytes.back(), 'G');
  // A 69-byte header: 50 45 00 00 00 then "{".
  auto small = lossless_message({0, {1, 2, 3, 4}, 640, 360, 0}, png);
  EXPECT_EQ(std::vector<uint8_t>(small.begin(), small.begin() + 6), (std::vector<uint8_t>{0x50, 0x45, 0, 0, 0, '{'}));
}

struct Source : testing::RecordingBackend {
  void show(uint8_t stream, LosslessPicture p) {
    std::lock_guard l(mu);
    if (pictures.size() <= stream) pictures.resize(stream + 1), counts.resize(stream + 1);
    pictures[stream] = std::make_shared<const LosslessPicture>(std::move(p));
    ++counts[stream];
  }
  uint64_t count(uint8_t s) {
    std::lock_guard l(mu);
    return counts[s];
  }
};

TEST(LosslessSlot, WaitsForStillnessAndSpacing) {
  Source src;
  LosslessSlot slot;
  lossless_slot_set_display(slot, 0);
  const auto t0 = LosslessClock::now();
  auto pic = picture(32, 32);
  src.show(0, pic);
  EXPECT_FALSE(lossless_slot_poll(slot, src.count(0), src, 0, t0));
  EXPECT_FALSE(lossless_slot_poll(slot, src.count(0), src, 0, t0 + 200ms));
  auto first = lossless_slot_poll(slot, src.count(0), src, 0, t0 + 300ms);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->rect, (PixelRect{0, 0, 32, 32}));
  slot.sent = first->picture;

  // Changing every 200 ms: nothing.
  auto t = t0 + 300ms;
  for (int i = 0; i < 5; ++i) {
    t += 200ms;
    poke(pic, 4, uint64_t(i));
    src.show(0, pic);
    EXPECT_FALSE(lossless_slot_poll(slot, src.count(0), src, 0, t));
  }
  EXPECT_FALSE(lossless_slot_poll(slot, src.count(0), src, 0, t + 299ms));
  auto next = lossless_slot_poll(slot, src.count(0), src, 0, t + 300ms);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->rect, (PixelRect{4, 0, 1, 5}));
  slot.sent = next->picture;

  // A new display id empties the slot.
  lossless_slot_set_display(slot, 7);
  EXPECT_FALSE(slot.sent);
  EXPECT_FALSE(slot.latest);
}

struct Sink : OneWayStreamSink {
  std::mutex mu;
  std::vector<std::vector<uint8_t>> streams;
  bool fail = false;
  Result<void> send_one_way(std::vector<uint8_t> bytes) override {
    std::lock_guard l(mu);
    if (fail) return make_error("stream refused");
    streams.push_back(std::move(bytes));
    return {};
  }
  bool closed() override { return false; }
};

struct TaskRig {
  RecordingHost host;
  std::shared_ptr<Source> src = std::make_shared<Source>();
  std::shared_ptr<Sink> sink = std::make_shared<Sink>();
  std::shared_ptr<std::atomic<bool>> reset = std::make_shared<std::atomic<bool>>(false);
  LosslessTask task{LosslessTaskArgs{77, reset, src, sink, host.video}};
  TaskRig() {
    DisplayDesc d;
    d.id = 3;
    src->displays = {d};
    sharp_register_viewer(*host.video, 77, false);
    sharp_set_wish(*host.video, 77, 1);
  }
  ~TaskRig() {
    sharp_forget_session(*host.video, 77);
    video_jobs_drain(*host.video);
  }
};

TEST(LosslessTask, SendsThePictureThenTheChangeAndStartsOverAfterAReset) {
  TaskRig rig;
  auto pic = picture(40, 30, 90);
  pic.capture_us = 4242;
  rig.src->show(0, pic);
  const auto t0 = LosslessClock::now();
  rig.task.tick(t0);
  rig.task.tick(t0 + 300ms);
  ASSERT_EQ(rig.sink->streams.size(), 1u);
  const auto& whole = rig.sink->streams[0];
  ASSERT_GT(whole.size(), 5u);
  const uint32_t hlen = whole[1] | whole[2] << 8 | whole[3] << 16 | uint32_t(whole[4]) << 24;
  EXPECT_EQ(std::string(whole.begin() + 5, whole.begin() + 5 + hlen),
            R"({"stream":0,"x":0,"y":0,"w":40,"h":30,"fw":40,"fh":30,"capture_us":4242})");
  auto decoded = testing::png_read_bgra(std::vector<uint8_t>(whole.begin() + 5 + hlen, whole.end()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->bgra, pic.pixels);

  poke(pic, 12, 9);
  rig.src->show(0, pic);
  rig.task.tick(t0 + 400ms);
  rig.task.tick(t0 + 700ms);
  ASSERT_EQ(rig.sink->streams.size(), 1u);  // 500 ms since the last crop not yet up
  rig.task.tick(t0 + 800ms);
  ASSERT_EQ(rig.sink->streams.size(), 2u);
  const auto& change = rig.sink->streams[1];
  const uint32_t clen = change[1] | change[2] << 8;
  EXPECT_NE(std::string(change.begin() + 5, change.begin() + 5 + clen).find(R"("x":12,"y":9,"w":1,"h":1)"),
            std::string::npos);

  // Nothing new: nothing sent. After a reset: the whole picture again.
  rig.task.tick(t0 + 1400ms);
  EXPECT_EQ(rig.sink->streams.size(), 2u);
  *rig.reset = true;
  rig.task.tick(t0 + 1500ms);
  ASSERT_EQ(rig.sink->streams.size(), 3u);
  EXPECT_NE(std::string(rig.sink->streams[2].begin() + 5, rig.sink->streams[2].end()).find(R"("w":40,"h":30)"),
            std::string::npos);

  // Sharp text off: the slots go.
  sharp_set_wish(*rig.host.video, 77, 0);
  rig.task.tick(t0 + 2100ms);
  EXPECT_TRUE(rig.task.slots().empty());
}

TEST(LosslessTask, AFailedStreamMakesTheNextCropWhole) {
  TaskRig rig;
  auto pic = picture(16, 16);
  rig.src->show(0, pic);
  const auto t0 = LosslessClock::now();
  rig.sink->fail = true;
  rig.task.tick(t0);
  rig.task.tick(t0 + 300ms);
  EXPECT_TRUE(rig.sink->streams.empty());
  ASSERT_EQ(rig.task.slots().size(), 1u);
  EXPECT_FALSE(rig.task.slots()[0].sent);
  rig.sink->fail = false;
  rig.task.tick(t0 + 800ms);
  ASSERT_EQ(rig.sink->streams.size(), 1u);
}

TEST(LosslessTask, APngOverTheLimitIsNotSent) {
  TaskRig rig;
  auto noise = picture(2048, 2048);
  std::mt19937 rng(7);
  for (auto& b : noise.pixels) b = static_cast<uint8_t>(rng());
  rig.src->show(0, noise);
  const auto t0 = LosslessClock::now();
  rig.task.tick(t0);
  rig.task.tick(t0 + 300ms);
  EXPECT_TRUE(rig.sink->streams.empty());
  ASSERT_EQ(rig.task.slots().size(), 1u);
  EXPECT_TRUE(rig.task.slots()[0].done);
  rig.task.tick(t0 + 900ms);  // given up until the picture changes
  EXPECT_TRUE(rig.sink->streams.empty());
}

TEST(LosslessRunner, TicksUntilStopped) {
  TaskRig rig;
  rig.src->show(0, picture(16, 16));
  {
    LosslessRunner runner(LosslessTaskArgs{77, rig.reset, rig.src, rig.sink, rig.host.video});
    for (int i = 0; i < 250; ++i) {
      {
        std::lock_guard l(rig.sink->mu);
        if (!rig.sink->streams.empty()) break;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  std::lock_guard l(rig.sink->mu);
  EXPECT_EQ(rig.sink->streams.size(), 1u);
}

}  // namespace
}  // namespace quelt
