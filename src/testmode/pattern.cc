#include "testmode/pattern.h"

#include <spdlog/spdlog.h>

#include <thread>
#include <utility>

#include "base/clock.h"
#include "base/memory.h"
#include "base/thread_name.h"
#include "base/thread_owner.h"
#include "capture/video_state.h"
#include "codec/soft_encoder.h"

namespace quelt {

namespace {

using Clock = std::chrono::steady_clock;

// How long a display nobody watches keeps its encoder: a viewer that
// reconnects at once finds it still there.
constexpr auto kLetEncoderGoAfter = std::chrono::seconds(5);

void update_max(std::atomic<uint32_t>& a, uint32_t v) {
  uint32_t cur = a.load();
  while (v > cur && !a.compare_exchange_weak(cur, v)) {
  }
}

void testmode_encode_thread(std::shared_ptr<TestDisplays> displays, size_t index, FrameSender frames,
                            VideoGlobals& flags, const ThreadStop& stop) {
  auto& st = test_encoder_state();
  const DisplayDesc& target = displays->targets()[index];
  const uint64_t width = target.width, height = target.height;
  std::atomic<int32_t>& slot_cell = displays->slot(index);
  std::atomic<bool>& keyframe_cell = displays->keyframe_request(index);
  std::atomic<uint64_t>& wanted_cell = displays->wanted_width(index);
  const BenchMode bench = test_bench();

  uint32_t applied_bitrate = st.bitrate, applied_fps = st.fps;
  uint64_t applied_wanted = width;
  // Made for the first picture someone asks for and let go once nobody has
  // watched for a while: an encoder holds several MB, which an idle host
  // has no use for.
  std::unique_ptr<SoftEncoder> encoder;
  auto last_watched = Clock::now();
  uint64_t counter = 0, last_sent = 0;
  bool sent_any = false;
  std::optional<Clock::time_point> refine_at;  // the refinement window of the "still" bench
  int small_frames = 0;
  // The last frame reached nobody (and before the first, nobody has asked):
  // draw and encode only once someone asks (every new receiver asks for a
  // keyframe) or raw frames are kept.
  bool unwatched = true;
  TestCanvas canvas;

  auto deadline = Clock::now();
  uint32_t periods = 1;  // to the next tick: a tenth of a second's worth while nothing is drawn
  uint64_t wakes_seen = 0;
  while (!stop.stopped()) {
    const uint32_t fps = std::max<uint32_t>(1, st.fps);
    const uint32_t idle_periods = std::max<uint32_t>(1, fps / 10);
    deadline += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(periods * 1.0 / fps));
    uint32_t slept = std::exchange(periods, 1);
    if (slept > 1) {
      // Idle, but whoever asks for a picture (a new receiver's keyframe, a
      // stream slot) gets it at once, not after the tick.
      if (displays->idle_until(deadline, wakes_seen)) {
        deadline = Clock::now();
        slept = 1;
      }
    } else {
      std::this_thread::sleep_until(deadline);
    }
    const int32_t slot = slot_cell;
    if (slot < 0) {
      periods = idle_periods;
      continue;
    }
    if (slot <= 3) flags.stream_frame_rates[slot] = fps;
    // With nobody subscribed even a picture asked for waits; whoever
    // subscribes later asks again.
    const bool nobody = !st.keep_raw && frames.receivers() == 0;
    if (nobody) unwatched = true;
    if (nobody || (unwatched && !keyframe_cell && !st.keep_raw)) {
      if (!st.paused) counter += slept;  // the picture keeps its pace for whoever comes
      if (encoder && Clock::now() - last_watched >= kLetEncoderGoAfter) {
        encoder.reset();
        trim_memory();
      }
      periods = idle_periods;
      continue;
    }
    if (bench == BenchMode::kStill && !keyframe_cell) {
      if (!refine_at) continue;
      if (Clock::now() - *refine_at < std::chrono::milliseconds(83)) continue;
    }
    // A new size or frame rate needs a new encoder.
    const uint64_t wanted = wanted_cell;
    if (!encoder || wanted != applied_wanted || st.fps != applied_fps) {
      const uint32_t new_fps = st.fps;
      auto made = SoftEncoder::create(width, height, new_fps, applied_bitrate, double(wanted) / double(width));
      if (made.ok()) {
        encoder = std::move(*made);
        applied_wanted = wanted;
        applied_fps = new_fps;
        keyframe_cell = true;
      } else if (!encoder) {
        spdlog::error("test encoder: {}", made.message());
        return;
      }
    }
    if (uint32_t b = st.bitrate; b != applied_bitrate) {
      encoder->set_bitrate(b);
      applied_bitrate = b;
    }
    if (!st.paused) ++counter;
    const uint64_t drawn_at = process_uptime_us();
    const CapturedFrame& picture =
        canvas.draw(index, width, height, counter, bench, static_cast<uint32_t>(drawn_at / 1000));
    if (st.keep_raw) {
      displays->keep_raw(
          index, std::make_shared<const LosslessPicture>(LosslessPicture{picture.pixels, width, height, drawn_at}));
    }
    auto out = encoder->encode(picture, keyframe_cell.exchange(false));
    if (!out.ok() || !*out) continue;
    EncodedUnit& unit = **out;
    if (unit.keyframe) {
      ++st.keyframes;
      update_max(st.biggest_keyframe, static_cast<uint32_t>(unit.bytes.size()));
      refine_at = Clock::now();
      small_frames = 0;
    } else if (refine_at) {
      if (unit.bytes.size() < 1024 && ++small_frames >= 3)
        refine_at.reset();
      else
        refine_at = Clock::now();
    }
    auto frame = std::make_shared<EncodedFrame>();
    frame->data = std::move(unit.bytes);
    frame->timestamp_us = drawn_at;
    frame->keyframe = unit.keyframe;
    frame->same_picture = sent_any && counter == last_sent;
    frame->stream = static_cast<uint8_t>(slot);
    unwatched = frames.send(std::move(frame)) == 0;
    if (!unwatched) last_watched = Clock::now();
    sent_any = true;
    last_sent = counter;
  }
}

}  // namespace

std::shared_ptr<TestDisplays> testmode_start_pattern(FrameSender frames, uint32_t fps, uint32_t bitrate,
                                                     std::shared_ptr<VideoGlobals> globals) {
  if (!globals) globals = std::make_shared<VideoGlobals>();
  auto& st = test_encoder_state();
  st.bitrate = bitrate;
  st.fps = std::min<uint32_t>(fps, 60);
  auto displays = std::make_shared<TestDisplays>(test_size_from_env(), fps);
  for (size_t i = 0; i < displays->targets().size(); ++i) {
    try {
      // One per test display, until the test host stops.
      host_threads().start(
          "quelt-test-" + std::to_string(i),
          [displays, i, frames, globals](const ThreadStop& stop) {
            testmode_encode_thread(displays, i, frames, *globals, stop);
          },
          [displays] { displays->wake(); });
    } catch (const std::system_error& e) {
      spdlog::error("test encoder: can't start a thread: {}", e.what());
    }
  }
  return displays;
}

}  // namespace quelt
