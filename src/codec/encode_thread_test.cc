#include "codec/encode_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/clock.h"
#include "codec/annexb.h"
#include "codec/h264_decoder.h"
#include "testmode/displays.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

// One display's encode thread with its own flags, retry record and provider.
struct Rig {
  std::shared_ptr<VideoGlobals> flags = std::make_shared<VideoGlobals>();
  VideoGlobals& globals = *flags;
  SharedHwRetry retry;
  std::shared_ptr<DisplaySlot> slot = std::make_shared<DisplaySlot>("A", 0);
  std::shared_ptr<FrameMailbox> mailbox = FrameMailbox::make();
  FrameSender tx = FrameBroadcast::make(64);
  FrameReceiver rx = tx.subscribe();
  std::shared_ptr<HwEncoderProvider> hw;
  std::thread thread;
  uint64_t counter = 0;

  explicit Rig(std::shared_ptr<HwEncoderProvider> provider = std::make_shared<NoHwEncoderProvider>(), uint32_t fps = 60)
      : hw(std::move(provider)) {
    slot->bitrate = 4'000'000;
    slot->stream = 0;
    EncodeThreadArgs a;
    a.slot = slot;
    a.mailbox = mailbox;
    a.frames = tx;
    a.fps = fps;
    a.globals = flags;
    a.hw = hw;
    a.retry = &retry;
    thread = std::thread(video_encode_thread, std::move(a));
  }
  ~Rig() {
    mailbox->close();
    thread.join();
  }
  void put(uint64_t captured_at = 0, uint64_t w = 320, uint64_t h = 192) {
    ++counter;
    CapturedFrame f = testmode_draw_frame(0, w, h, counter, BenchMode::kAnim, uint32_t(counter));
    f.captured_at = captured_at ? captured_at : counter;
    mailbox->put(std::move(f));
  }
  EncodedFramePtr next(std::chrono::milliseconds limit = 5s) {
    auto r = rx.recv_for(limit);
    return r.value ? *r.value : nullptr;
  }
  // Lets frames in flight come out, so that nothing is pending.
  void settle() {
    std::this_thread::sleep_for(150ms);
    while (next(20ms)) {
    }
  }
  // Frames until a keyframe, putting pictures as needed; frames in flight when
  // a request is made may still come out first.
  EncodedFramePtr until_keyframe() {
    for (int i = 0; i < 10; ++i) {
      auto f = put_until_frame();
      if (f && f->keyframe) return f;
    }
    return nullptr;
  }
  // Puts pictures until a frame comes out.
  EncodedFramePtr put_until_frame() {
    for (int i = 0; i < 100; ++i) {
      put();
      if (auto f = next(50ms)) return f;
    }
    return nullptr;
  }
};

bool has_sps_and_idr(const std::vector<uint8_t>& au) {
  bool sps = false, idr = false;
  for (auto n : annexb_split(au)) {
    sps |= nal_type(n) == kNalSps;
    idr |= nal_type(n) == kNalIdr;
  }
  return sps && idr;
}

TEST(EncodeThread, SoftwareFramesCarryStreamTimeAndAKeyframeFirst) {
  Rig rig;
  rig.slot->stream = 2;
  rig.put(777);
  auto f = rig.next();
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->keyframe);
  EXPECT_EQ(f->stream, 2);
  EXPECT_EQ(f->timestamp_us, 777u);
  EXPECT_FALSE(f->hevc);
  EXPECT_FALSE(f->same_picture);
  EXPECT_EQ(rig.slot->frame_count.load(), 1u);
  {
    EXPECT_TRUE(rig.retry.snapshot().unavailable);  // no hardware here: OpenH264 from now on
  }
  EXPECT_EQ(rig.globals.stream_frame_rates[2].load(), 60u);
  std::lock_guard g(rig.slot->geometry_mu);
  EXPECT_EQ(rig.slot->width, 320u);
}

TEST(EncodeThread, KeyframeRequestReencodesTheHeldPictureAtOnce) {
  process_uptime_us();  // start the process clock, so that "now" is well past the pictures' stamps
  std::this_thread::sleep_for(5ms);
  Rig rig;
  // The slice set-up after the first frame restarts the stream with one more IDR.
  EncodedFramePtr p;
  for (int i = 0; i < 5 && (!p || p->keyframe); ++i) p = rig.put_until_frame();
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->keyframe);
  rig.settle();
  rig.slot->keyframe_wanted = true;
  auto k = rig.next();
  ASSERT_TRUE(k);
  EXPECT_TRUE(k->keyframe);
  EXPECT_GT(k->timestamp_us, 1000u);  // the time of encoding, not the old capture time
}

TEST(EncodeThread, DecodedFramesShowThePictures) {
  Rig rig;
  auto dec = H264Decoder::create();
  ASSERT_TRUE(dec.ok());
  int decoded = 0;
  for (int i = 0; i < 10; ++i) {
    auto f = rig.put_until_frame();
    ASSERT_TRUE(f);
    auto pic = (*dec)->decode(f->data);
    ASSERT_TRUE(pic.ok());
    if (!*pic) continue;
    ++decoded;
    auto stamp = testmode_read_stamp_luma((*pic)->y.data(), 320, 192, 320);
    ASSERT_TRUE(stamp);
    EXPECT_TRUE(stamp->check_ok);
  }
  EXPECT_EQ(decoded, 10);
}

TEST(EncodeThread, NotStreamedSendsNothingAndStreamChangeStartsWithAKeyframe) {
  Rig rig;
  rig.slot->stream = -1;
  rig.put();
  EXPECT_FALSE(rig.next(300ms));
  rig.slot->stream = 1;
  auto f = rig.next();  // the pending picture goes out
  ASSERT_TRUE(f);
  EXPECT_EQ(f->stream, 1);
  EXPECT_TRUE(f->keyframe);
}

// Two displays on one broadcast, their stream numbers swapped again and
// again as a capture switch hands them out, slowly, while both keep encoding: each
// stream's decoder gets only what it can decode, a new display's pictures
// always from a keyframe, never a frame encoded for the other number.
TEST(EncodeThread, StreamsSwappedBetweenDisplaysStayDecodable) {
  auto flags = std::make_shared<VideoGlobals>();
  SharedHwRetry retry;
  FrameSender tx = FrameBroadcast::make(4096);
  FrameReceiver rx = tx.subscribe();
  struct Display {
    std::shared_ptr<DisplaySlot> slot;
    std::shared_ptr<FrameMailbox> mailbox = FrameMailbox::make();
    uint64_t width, height;
    std::thread thread;
  };
  Display displays[2] = {{std::make_shared<DisplaySlot>("A", 0), FrameMailbox::make(), 320, 192, {}},
                         {std::make_shared<DisplaySlot>("B", 1), FrameMailbox::make(), 256, 160, {}}};
  for (size_t i = 0; i < 2; ++i) {
    Display& d = displays[i];
    d.slot->bitrate = 2'000'000;
    d.slot->assign_stream(static_cast<int32_t>(i), 0);
    EncodeThreadArgs a;
    a.slot = d.slot;
    a.mailbox = d.mailbox;
    a.frames = tx;
    a.globals = flags;
    a.hw = std::make_shared<NoHwEncoderProvider>();
    a.retry = &retry;
    d.thread = std::thread(video_encode_thread, std::move(a));
  }
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    for (uint64_t counter = 1; !done; ++counter) {
      for (size_t i = 0; i < 2; ++i) {
        displays[i].mailbox->put(testmode_draw_frame(i, displays[i].width, displays[i].height, counter,
                                                     BenchMode::kAnim, static_cast<uint32_t>(counter)));
      }
      std::this_thread::sleep_for(4ms);
    }
  });
  // What each stream's decoder made of what it got.
  std::unique_ptr<H264Decoder> decoders[2];
  for (auto& d : decoders) {
    auto made = H264Decoder::create();
    ASSERT_TRUE(made.ok()) << made.message();
    d = std::move(*made);
  }
  int decoded = 0, failures = 0;
  std::string first_failure;
  std::thread receiver([&] {
    for (;;) {
      auto r = rx.recv_for(500ms);
      if (!r.value) {
        if (done) return;
        continue;
      }
      const EncodedFramePtr& f = *r.value;
      ASSERT_LT(f->stream, 2);
      auto pic = decoders[f->stream]->decode(f->data);
      std::string failed;
      if (!pic.ok()) {
        failed = pic.message();
      } else if (*pic) {
        auto stamp = testmode_read_stamp_luma((*pic)->y.data(), (*pic)->width, (*pic)->height, (*pic)->width);
        if (!stamp || !stamp->check_ok) failed = "a picture without its stamp";
        ++decoded;
      }
      if (!failed.empty() && failures++ == 0) first_failure = "stream " + std::to_string(f->stream) + ": " + failed;
    }
  });
  // Each step of a switch followed by a pause, as a busy machine may give
  // the switching thread: the displays keep encoding meanwhile.
  const std::vector<std::shared_ptr<DisplaySlot>> slots{displays[0].slot, displays[1].slot};
  for (int swap = 0; swap < 80; ++swap) {
    std::this_thread::sleep_for(20ms);
    const bool crossed = swap % 2 == 0;
    assign_streams(slots, {{crossed ? 1 : 0, 0}, {crossed ? 0 : 1, 0}}, [] { std::this_thread::sleep_for(6ms); });
  }
  std::this_thread::sleep_for(300ms);
  done = true;
  feeder.join();
  for (auto& d : displays) {
    d.mailbox->close();
    d.thread.join();
  }
  receiver.join();
  EXPECT_EQ(failures, 0) << first_failure;
  EXPECT_GE(decoded, 40) << "the displays were encoded and decoded throughout";
}

TEST(EncodeThread, PausedCaptureDropsTheEncoderAndResumesWithAKeyframe) {
  Rig rig;
  ASSERT_TRUE(rig.put_until_frame());
  ASSERT_TRUE(rig.put_until_frame());
  rig.globals.capture_paused = true;
  std::this_thread::sleep_for(200ms);
  while (rig.next(10ms)) {
  }
  rig.put();
  EXPECT_FALSE(rig.next(300ms));
  rig.globals.capture_paused = false;
  auto f = rig.put_until_frame();
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->keyframe);
}

TEST(EncodeThread, FramesArePacedToTheFrameRate) {
  Rig rig(std::make_shared<NoHwEncoderProvider>(), 10);  // 10 fps: at least 90 ms apart
  ASSERT_TRUE(rig.put_until_frame());
  const auto start = std::chrono::steady_clock::now();
  int frames = 0;
  while (std::chrono::steady_clock::now() - start < 1s) {
    rig.put();
    std::this_thread::sleep_for(5ms);
    while (rig.next(0ms)) ++frames;
  }
  // Pacing caps the count; a loaded machine may encode fewer, never more.
  EXPECT_GE(frames, 4);
  EXPECT_LE(frames, 12);
}

TEST(EncodeThread, HardwareCreationFailureFallsBackWithBackoff) {
  auto hw = std::make_shared<ScriptedHwEncoderProvider>();
  hw->fail_creations = 1;
  Rig rig(hw);
  auto f = rig.put_until_frame();
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->keyframe);
  EXPECT_EQ(hw->creation_attempts.load(), 1);
  EXPECT_EQ(hw->created.load(), 0);
  HwRetryState retry = rig.retry.snapshot();
  EXPECT_EQ(retry.streak, 1u);
  ASSERT_TRUE(retry.retry_at);
  auto left = *retry.retry_at - std::chrono::steady_clock::now();
  EXPECT_GT(left, 55s);
  EXPECT_LE(left, 60s);
  EXPECT_FALSE(retry.unavailable);
}

TEST(EncodeThread, SoftwareGivesWayToHardwareOnceTheRetryIsDue) {
  auto hw = std::make_shared<ScriptedHwEncoderProvider>();
  hw->fail_creations = 1;
  Rig rig(hw);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.put_until_frame());  // past the slice set-up's IDR
  rig.settle();
  {
    rig.retry.retry_at_for_testing(std::chrono::steady_clock::now());  // as if a minute had passed
  }
  auto f = rig.until_keyframe();  // a new encoder starts with a keyframe
  ASSERT_TRUE(f);
  EXPECT_EQ(hw->created.load(), 1);
}

TEST(EncodeThread, HardwareFailingMidStreamSwitchesToSoftwareWithAKeyframe) {
  auto hw = std::make_shared<ScriptedHwEncoderProvider>();
  hw->fail_after_frames = 3;
  Rig rig(hw);
  std::vector<EncodedFramePtr> frames;
  for (int i = 0; i < 5; ++i) {
    auto f = rig.put_until_frame();
    ASSERT_TRUE(f);
    frames.push_back(f);
  }
  EXPECT_TRUE(frames[0]->keyframe);
  EXPECT_FALSE(frames[2]->keyframe);
  EXPECT_TRUE(frames[3]->keyframe);  // the first software frame
  EXPECT_EQ(hw->created.load(), 1);
  HwRetryState retry = rig.retry.snapshot();
  EXPECT_EQ(retry.streak, 1u);
  EXPECT_TRUE(retry.retry_at > std::chrono::steady_clock::now() + 55s);
}

TEST(EncodeThread, HardwareKeyframesAreRepairedWithParameterSets) {
  auto hw = std::make_shared<ScriptedHwEncoderProvider>();
  Rig rig(hw);
  auto first = rig.put_until_frame();
  ASSERT_TRUE(first);
  ASSERT_TRUE(rig.put_until_frame());
  rig.settle();
  rig.slot->keyframe_wanted = true;
  auto second = rig.until_keyframe();
  ASSERT_TRUE(second);
  EXPECT_TRUE(has_sps_and_idr(second->data));  // the scripted encoder left them out
  auto dec = H264Decoder::create();
  auto pic = (*dec)->decode(second->data);  // decodes on its own
  ASSERT_TRUE(pic.ok() && *pic);
}

TEST(EncodeThread, EncoderVariableForcesSoftware) {
  ::setenv("QUELT_ENCODER", "SOFTWARE", 1);
  auto hw = std::make_shared<ScriptedHwEncoderProvider>();
  Rig rig(hw);
  ASSERT_TRUE(rig.put_until_frame());
  EXPECT_EQ(hw->creation_attempts.load(), 0);
  ::unsetenv("QUELT_ENCODER");
}

TEST(EncodeThread, EncoderVariableOfAnotherLengthIsIgnored) {
  ::setenv("QUELT_ENCODER", "software ", 1);
  auto hw = std::make_shared<ScriptedHwEncoderProvider>();
  Rig rig(hw);
  ASSERT_TRUE(rig.put_until_frame());
  EXPECT_EQ(hw->created.load(), 1);
  ::unsetenv("QUELT_ENCODER");
}

TEST(EncodeThread, SmallWindowsUseSoftwareWithoutTouchingTheRetry) {
  auto hw = std::make_shared<ScriptedHwEncoderProvider>();
  Rig rig(hw);
  for (int i = 0; i < 100 && !rig.next(50ms); ++i) rig.put(0, 60, 64);  // 60 wide: below the hardware range
  EXPECT_EQ(hw->creation_attempts.load(), 0);
  EXPECT_FALSE(rig.retry.snapshot().retry_at);
}

TEST(EncodeThread, ClosedMailboxEndsTheThread) {
  auto rig = std::make_unique<Rig>();
  ASSERT_TRUE(rig->put_until_frame());
  rig.reset();  // closes and joins; a hang here fails by time-out
}

TEST(EncodeThread, LosslessSourceAndScreenshotCopyFollowNewPictures) {
  Rig rig;
  rig.globals.lossless_enabled = true;
  {
    std::lock_guard l(rig.globals.hold_mu);
    rig.globals.capture_hold_until = std::chrono::steady_clock::now() + 10s;
  }
  rig.put(4242);
  ASSERT_TRUE(rig.next());
  std::shared_ptr<const LosslessPicture> lossless;
  {
    std::lock_guard l(rig.slot->lossless_mu);
    lossless = rig.slot->lossless_source;
  }
  ASSERT_TRUE(lossless);
  EXPECT_EQ(lossless->capture_us, 4242u);
  EXPECT_EQ(lossless->width, 320u);
  EXPECT_EQ(lossless->pixels[3], 255);
  std::lock_guard l(rig.slot->latest_mu);
  ASSERT_TRUE(rig.slot->latest_picture);
  EXPECT_EQ(rig.slot->latest_picture->width, 320u);  // already inside 1600 x 1600
}

TEST(EncodeThread, PicturesForAnotherWindowAreNotEncoded) {
  Rig rig;
  rig.slot->window = 9;
  rig.put();  // cropped for the whole display: stale
  EXPECT_FALSE(rig.next(300ms));
  CapturedFrame f = testmode_draw_frame(0, 320, 192, 1, BenchMode::kNone, 0);
  f.window = 9;
  rig.mailbox->put(std::move(f));
  auto out = rig.next();
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->keyframe);
}

TEST(EncodeThread, StillScreenOnHardwareGetsOneIdleKeyframe) {
  auto hw = std::make_shared<ScriptedHwEncoderProvider>();
  Rig rig(hw, 1000);
  rig.globals.frame_rate = 1000;  // pace at about a millisecond
  // 455 frames since the last keyframe: on a busy machine the pacing can
  // remake the encoder on the way, and its first frame is a keyframe again.
  int since_keyframe = 0;
  for (int frames = 0; since_keyframe < 455 && frames < 5000; ++frames) {
    rig.put(0, 64, 64);
    auto f = rig.next(1s);
    if (!f) break;
    since_keyframe = f->keyframe ? 0 : since_keyframe + 1;
  }
  ASSERT_EQ(since_keyframe, 455);
  rig.settle();
  // No new picture: after 150 ms of stillness a keyframe of the held picture.
  rig.globals.flow_recent_streams = 1;  // but not while a recent frame of stream 0 is in flight
  EXPECT_FALSE(rig.next(400ms));
  rig.globals.flow_recent_streams = 0;
  auto idle = rig.next(2s);
  ASSERT_TRUE(idle);
  EXPECT_TRUE(idle->keyframe);
  EXPECT_FALSE(rig.next(400ms));  // one, not one per pass
}

TEST(HwEncoder, SizeRuleAndBufferSize) {
  EXPECT_TRUE(hw_size_ok(5120, 2880, 1.0));  // halved to 2560 x 1440
  EXPECT_TRUE(hw_size_ok(4096, 2160, 1.0));
  EXPECT_FALSE(hw_size_ok(60, 500, 1.0));
  EXPECT_TRUE(hw_size_ok(4097, 500, 1.0));   // 2048 x 250
  EXPECT_FALSE(hw_size_ok(8196, 500, 1.0));  // 4098 after halving
  EXPECT_EQ(hw_buffer_size_bits(8'000'000, 60), 400'000u);
  EXPECT_EQ(hw_buffer_size_bits(8'000'000, 0), 24'000'000u);
  EXPECT_EQ(hw_buffer_size_bits(2'000'000'000, 1), 4'294'967'295u);
}

}  // namespace
}  // namespace quelt
