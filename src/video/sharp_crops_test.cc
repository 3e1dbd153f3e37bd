// Sharp text end to end on the test displays: a viewer's wish turns lossless
// sources on, and its crop task sends a 0x50 stream whose PNG holds the
// display's picture.
#include <gtest/gtest.h>

#include <thread>

#include "testmode/pattern.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"
#include "video/lossless_crops.h"
#include "video/png_read_test_util.h"
#include "video/sharp_text.h"
#include "video/test_backend.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

struct Sink : OneWayStreamSink {
  std::vector<std::vector<uint8_t>> streams;
  Result<void> send_one_way(std::vector<uint8_t> bytes) override {
    streams.push_back(std::move(bytes));
    return {};
  }
  bool closed() override { return false; }
};

TEST(SharpCrops, AWishBringsACropOfTheTestDisplay) {
  const quelt::testing::ScopedTestMode test_mode;
  ::setenv("QUELT_TEST_SIZE", "320x180", 1);
  FrameSender tx = FrameBroadcast::make(8);
  auto displays = testmode_start_pattern(tx, 30, 1'000'000);
  ASSERT_TRUE(displays->open_capture(CaptureTarget::single()).ok());
  auto host = std::make_shared<VideoHost>();
  host->backend = displays;
  auto video = std::make_shared<VideoServices>();
  video->publish(host);

  sharp_register_viewer(*video, 901, false);
  sharp_set_wish(*video, 901, 1);
  testing::video_jobs_drain(*video);
  ASSERT_TRUE(test_encoder_state().keep_raw.load());
  test_encoder_state().paused = true;  // the plain pattern stands still

  auto sink = std::make_shared<Sink>();
  LosslessTask task(LosslessTaskArgs{901, std::make_shared<std::atomic<bool>>(false), displays, sink, video});
  for (int i = 0; i < 100 && sink->streams.empty(); ++i) {
    task.tick(LosslessClock::now());
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(sink->streams.size(), 1u);
  const auto& bytes = sink->streams[0];
  ASSERT_GT(bytes.size(), 5u);
  EXPECT_EQ(bytes[0], 0x50);
  const uint32_t hlen = bytes[1] | bytes[2] << 8 | bytes[3] << 16 | uint32_t(bytes[4]) << 24;
  const std::string header(bytes.begin() + 5, bytes.begin() + 5 + hlen);
  EXPECT_EQ(header.rfind(R"({"stream":0,"x":0,"y":0,"w":320,"h":180,"fw":320,"fh":180,"capture_us":)", 0), 0u);
  auto png = testing::png_read_bgra(std::vector<uint8_t>(bytes.begin() + 5 + hlen, bytes.end()));
  ASSERT_TRUE(png);
  auto raw = displays->lossless_source(0);
  ASSERT_TRUE(raw);
  ASSERT_EQ(png->bgra.size(), raw->pixels.size());
  size_t differing = 0;
  for (size_t i = 0; i < raw->pixels.size(); ++i) differing += (i % 4 != 3) && png->bgra[i] != raw->pixels[i];
  EXPECT_EQ(differing, 0u);

  sharp_forget_session(*video, 901);
  testing::video_jobs_drain(*video);
  EXPECT_FALSE(test_encoder_state().keep_raw.load());
  test_encoder_state().paused = false;
}

}  // namespace
}  // namespace quelt
