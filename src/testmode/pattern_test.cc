#include "testmode/pattern.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <thread>

#include "codec/h264_decoder.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

struct Pattern {
  FrameSender tx = FrameBroadcast::make(64);
  FrameReceiver rx = tx.subscribe();
  std::shared_ptr<TestDisplays> displays;
  Pattern() {
    ::setenv("QUELT_TEST_SIZE", "256x144", 1);
    displays = testmode_start_pattern(tx, 30, 1'000'000);
  }
  std::map<uint8_t, std::deque<EncodedFramePtr>> kept;  // frames of the other slots, for later
  // The next frames of one slot, keeping those of the others.
  std::vector<EncodedFramePtr> take(uint8_t slot, size_t n, std::chrono::milliseconds limit = 10s) {
    std::vector<EncodedFramePtr> out;
    auto& mine = kept[slot];
    while (out.size() < n && !mine.empty()) {
      out.push_back(mine.front());
      mine.pop_front();
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    while (out.size() < n && std::chrono::steady_clock::now() < until) {
      auto r = rx.recv_for(50ms);
      if (!r.value) continue;
      if ((*r.value)->stream == slot)
        out.push_back(*r.value);
      else
        kept[(*r.value)->stream].push_back(*r.value);
    }
    return out;
  }
  void forget() {
    while (rx.try_recv().status != FrameBroadcast::Status::kEmpty) {
    }
    kept.clear();
  }
};

TEST(TestEncoder, CapturedTargetsSendDecodableFramesOnTheirSlots) {
  Pattern p;
  EXPECT_EQ(test_encoder_state().fps.load(), 30u);
  EXPECT_FALSE(p.rx.recv_for(300ms).value);  // nothing is captured yet
  ASSERT_TRUE(p.displays->open_capture(CaptureTarget::all()).ok());
  auto slot0 = p.take(0, 6);
  auto slot1 = p.take(1, 3);
  ASSERT_EQ(slot0.size(), 6u);
  ASSERT_EQ(slot1.size(), 3u);
  EXPECT_TRUE(slot0[0]->keyframe);
  EXPECT_TRUE(slot1[0]->keyframe);
  EXPECT_GE(test_encoder_state().keyframes.load(), 2u);
  EXPECT_GT(test_encoder_state().biggest_keyframe.load(), 0u);
  auto dec = H264Decoder::create();
  ASSERT_TRUE(dec.ok());
  for (auto& f : slot0) {
    EXPECT_FALSE(f->same_picture);
    auto pic = (*dec)->decode(f->data);
    ASSERT_TRUE(pic.ok() && *pic);
    EXPECT_EQ((*pic)->width, 256u);
    // Display 0's colour (B 200, G 80, R 30) away from the bar: Y = 16 + (66*30 + 129*80 + 25*200 + 128) / 256.
    const int want = ((66 * 30 + 129 * 80 + 25 * 200 + 128) >> 8) + 16;
    int matches = 0;
    for (uint64_t x = 0; x < 256; x += 8) matches += std::abs(int((*pic)->y[100 * 256 + x]) - want) <= 3;
    EXPECT_GE(matches, 24);  // all but the columns under the 24-wide bar
  }
  // One window: both displays stop sending, the window starts with a keyframe.
  p.forget();
  ASSERT_TRUE(p.displays->open_capture(CaptureTarget::window(100)).ok());
  // Display 0 may still send a frame it encoded before the switch; the window's
  // own stream must open with a keyframe of the window's size.
  bool window_keyframe = false;
  for (auto& f : p.take(0, 8)) {
    if (!f->keyframe) continue;
    auto fresh = H264Decoder::create();
    auto pic = (*fresh)->decode(f->data);
    if (pic.ok() && *pic && (*pic)->width == 480) window_keyframe = true;
    break;
  }
  EXPECT_TRUE(window_keyframe);
  p.forget();
  EXPECT_TRUE(p.take(1, 1, 500ms).empty());
}

// Nothing is drawn or encoded for nobody: not the picture asked for before
// anyone subscribed, nor frames after the last receiver went, until a
// receiver asks for a keyframe, as every new one does.
TEST(TestEncoder, NobodyReceivingStopsTheFramesUntilAKeyframeIsAsked) {
  FrameSender tx = FrameBroadcast::make(64);
  ::setenv("QUELT_TEST_SIZE", "256x144", 1);
  const uint32_t before = test_encoder_state().keyframes;
  auto displays = testmode_start_pattern(tx, 30, 1'000'000);
  ASSERT_TRUE(displays->open_capture(CaptureTarget::single()).ok());
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(test_encoder_state().keyframes, before) << "a keyframe was encoded for nobody";
  {
    FrameReceiver rx = tx.subscribe();
    displays->request_keyframe(std::nullopt);
    auto first = rx.recv_for(10s);
    ASSERT_TRUE(first.value);
    EXPECT_TRUE((*first.value)->keyframe);
    // Watched: frames keep coming.
    EXPECT_TRUE(rx.recv_for(10s).value);
    EXPECT_TRUE(rx.recv_for(10s).value);
  }
  std::this_thread::sleep_for(300ms);  // to the send that found nobody
  FrameReceiver rx = tx.subscribe();
  while (rx.try_recv().status != FrameBroadcast::Status::kEmpty) {
  }  // what the channel kept from the first receiver's time
  EXPECT_FALSE(rx.recv_for(1500ms).value) << "frames went on for nobody";
  displays->request_keyframe(std::nullopt);
  auto again = rx.recv_for(10s);
  ASSERT_TRUE(again.value);
  EXPECT_TRUE((*again.value)->keyframe);
}

// A display nobody watched for a while has let its encoder go; the next
// viewer gets a fresh one's keyframe at the display's size.
TEST(TestEncoder, AViewerAfterALongIdleGetsAFreshEncodersKeyframe) {
  Pattern p;
  ASSERT_TRUE(p.displays->open_capture(CaptureTarget::single()).ok());
  ASSERT_EQ(p.take(0, 2).size(), 2u);
  { FrameReceiver gone = std::move(p.rx); }
  std::this_thread::sleep_for(7s);  // past the five seconds an unwatched encoder is kept
  p.rx = p.tx.subscribe();
  p.kept.clear();
  p.displays->request_keyframe(std::nullopt);
  auto first = p.take(0, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0]->keyframe);
  auto dec = H264Decoder::create();
  ASSERT_TRUE(dec.ok());
  auto pic = (*dec)->decode(first[0]->data);
  ASSERT_TRUE(pic.ok() && *pic);
  EXPECT_EQ((*pic)->width, 256u);
  EXPECT_EQ(p.take(0, 2).size(), 2u) << "and frames go on";
}

TEST(TestEncoder, PauseMarksUnchangedPictures) {
  Pattern p;
  ASSERT_TRUE(p.displays->open_capture(CaptureTarget::single()).ok());
  ASSERT_EQ(p.take(0, 2).size(), 2u);
  test_encoder_state().paused = true;
  std::this_thread::sleep_for(100ms);
  p.forget();
  auto still = p.take(0, 3);
  ASSERT_EQ(still.size(), 3u);
  for (auto& f : still) EXPECT_TRUE(f->same_picture);
  test_encoder_state().paused = false;
}

TEST(TestEncoder, NarrowerWidthRecreatesTheEncoderAtHalfSize) {
  Pattern p;
  ASSERT_TRUE(p.displays->open_capture(CaptureTarget::single()).ok());
  ASSERT_EQ(p.take(0, 2).size(), 2u);
  p.displays->set_encode_widths({128});
  auto dec = H264Decoder::create();
  std::optional<uint64_t> width;
  for (int i = 0; i < 30 && width != 128u; ++i) {
    for (auto& f : p.take(0, 1)) {
      if (!f->keyframe) continue;
      auto pic = (*dec)->decode(f->data);
      if (pic.ok() && *pic) width = (*pic)->width;
    }
  }
  EXPECT_EQ(width, 128u);
}

TEST(TestEncoder, KeptRawFramesCountUp) {
  Pattern p;
  ASSERT_TRUE(p.displays->open_capture(CaptureTarget::single(1)).ok());
  EXPECT_EQ(p.displays->frame_count(0), 0u);
  p.displays->set_lossless(true);
  ASSERT_EQ(p.take(0, 3).size(), 3u);
  auto gen = p.displays->frame_count(0);
  ASSERT_TRUE(gen);
  EXPECT_GE(*gen, 2u);
  auto raw = p.displays->lossless_source(0);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->width, 256u);
  EXPECT_EQ(raw->pixels.size(), 256u * 144 * 4);
  EXPECT_EQ(raw->pixels[0], 30);  // display 1's blue
  EXPECT_FALSE(p.displays->lossless_source(1));
}

}  // namespace
}  // namespace quelt
