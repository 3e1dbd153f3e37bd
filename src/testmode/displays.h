// The test source: two synthetic displays and two synthetic windows with a
// moving picture, standing in for screen capture when the host runs with --test.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/video_source.h"

namespace quelt {

inline constexpr size_t kTestTargets = 4;

struct TestSize {
  uint64_t width = 640;
  uint64_t height = 360;
};

// The test source's targets: `displays` of width × height side by side from
// x = 0 (the first primary), then one 480 × 320 window per id at
// (40 + 60·k, 40), k counting from `first_position`.
std::vector<DisplayDesc> testmode_records_fold(uint64_t width, uint64_t height, uint32_t displays,
                                               const std::vector<uint32_t>& window_ids, uint32_t first_position = 0);

// Reads a "WxH" text; anything outside the accepted sizes gives 640 x 360.
TestSize test_size_parse(const char* text);
TestSize test_size_from_env();  // QUELT_TEST_SIZE

enum class BenchMode { kNone, kAnim, kScroll, kStill, kNoise };
BenchMode bench_mode_parse(const char* text);
BenchMode test_bench();  // QUELT_TEST_BENCH, read once

// The encoder state shared by every test target and the test routes.
struct TestEncoderState {
  std::atomic<uint32_t> bitrate{0};
  std::atomic<uint32_t> fps{30};
  std::atomic<uint32_t> keyframes{0};
  std::atomic<uint32_t> biggest_keyframe{0};
  std::atomic<bool> paused{false};
  std::atomic<bool> keep_raw{false};
  // What screenshots show: still at step `screen_steps`, or moving with the
  // clock while `screen_moving` (for tests that wait for the screen).
  std::atomic<uint64_t> screen_steps{0};
  std::atomic<bool> screen_moving{false};
};
TestEncoderState& test_encoder_state();

// Draws target `index`'s picture for frame `counter`; `bench` picks the
// bench page for the two displays. The stamp carries `now_ms`.
CapturedFrame testmode_draw_frame(size_t index, uint64_t width, uint64_t height, uint64_t counter, BenchMode bench,
                                  uint32_t now_ms);
CapturedFrame testmode_draw_frame(size_t index, uint64_t width, uint64_t height, uint64_t counter);
// The same into a picture whose buffer is reused from frame to frame.
void testmode_draw_into(CapturedFrame& frame, size_t index, uint64_t width, uint64_t height, uint64_t counter,
                        BenchMode bench, uint32_t now_ms);

// A target thread's picture, redrawn frame after frame: on a still base only
// the areas drawn over last time are put back before the new overlays, so a
// frame costs the overlays rather than a full page copy. The result is the
// same picture testmode_draw_frame gives.
class TestCanvas {
 public:
  struct Area {
    uint64_t x, y, w, h;
  };
  const CapturedFrame& draw(size_t index, uint64_t width, uint64_t height, uint64_t counter, BenchMode bench,
                            uint32_t now_ms);
  // Direct access, for handing the buffer elsewhere; the next draw starts afresh.
  CapturedFrame& frame();

 private:
  CapturedFrame frame_;
  bool valid_ = false;
  size_t index_ = 0;
  BenchMode bench_ = BenchMode::kNone;
  std::shared_ptr<const std::vector<uint8_t>> page_;
  std::vector<Area> drawn_;
};

struct TestStamp {
  uint16_t counter = 0;
  uint32_t ms = 0;  // low 24 bits of the milliseconds since the process started
  bool check_ok = false;
};
// Reads the stamp back from a (possibly decoded, so slightly lossy) picture.
std::optional<TestStamp> testmode_read_stamp(const uint8_t* bgra, uint64_t width, uint64_t height, uint64_t stride);
// The same from a decoded picture's luma plane.
std::optional<TestStamp> testmode_read_stamp_luma(const uint8_t* y, uint64_t width, uint64_t height, uint64_t stride);

class TestDisplays : public VideoSource {
 public:
  TestDisplays(TestSize size, uint32_t fps_cap);

  const std::vector<DisplayDesc>& targets() const { return targets_; }
  std::atomic<int32_t>& slot(size_t i) { return slots_[i]; }
  std::atomic<bool>& keyframe_request(size_t i) { return keyframes_[i]; }
  std::atomic<uint64_t>& wanted_width(size_t i) { return wanted_[i]; }
  uint32_t fps_cap() const { return fps_cap_; }
  // An idle display's thread sleeps until `deadline` or until something asks
  // for a picture after `seen` (a keyframe, a stream slot, raw frames, the
  // stop), whichever comes first: true when woken. `seen` is updated.
  bool idle_until(std::chrono::steady_clock::time_point deadline, uint64_t& seen);
  void wake();

  std::vector<DisplayDesc> selected_displays() override;
  void request_keyframe(std::optional<uint8_t> slot) override;
  Result<std::vector<DisplayDesc>> open_capture(const CaptureTarget& target) override;
  Result<std::vector<DisplayDesc>> all_displays() override;
  void set_bitrate(uint32_t bps) override;
  void set_encode_widths(const std::vector<std::optional<uint64_t>>& limits) override;
  void set_frame_rate(uint32_t fps) override;
  Result<std::vector<WindowEntry>> list_windows() override;
  std::shared_ptr<const LosslessPicture> lossless_source(uint8_t slot) override;
  std::optional<uint64_t> frame_count(uint8_t slot) override;
  std::optional<ScaledPicture> screenshot(uint32_t display, Box limit) override;
  void set_lossless(bool on) override;
  // Target `index`'s latest picture as drawn, for lossless crops.
  void keep_raw(size_t index, std::shared_ptr<const LosslessPicture> picture);

 private:
  std::optional<size_t> target_of_slot(uint8_t slot);

  std::vector<DisplayDesc> targets_;
  std::array<std::atomic<int32_t>, kTestTargets> slots_;
  std::array<std::atomic<bool>, kTestTargets> keyframes_;
  std::array<std::atomic<uint64_t>, kTestTargets> wanted_;
  std::mutex wake_mu_;
  std::condition_variable wake_cv_;
  uint64_t wakes_ = 0;
  std::mutex selection_mu_;
  std::vector<uint32_t> selection_;
  uint32_t fps_cap_;
  // One slot per target: (generation, latest raw frame). These displays'
  // own: a test program's earlier displays may still draw.
  std::mutex raw_mu_;
  std::array<std::pair<uint64_t, std::shared_ptr<const LosslessPicture>>, kTestTargets> raw_frames_;
};

}  // namespace quelt
