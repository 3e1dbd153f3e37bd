// Lossless crops: while a viewer has sharp text on, PNG pictures of the parts
// of each display that changed, once the picture stood still for a moment,
// each on its own patch stream.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "base/result.h"
#include "capture/video_source.h"
#include "codec/png_crop.h"

namespace quelt {

class VideoServices;

inline constexpr size_t kLosslessPngLimit = 8'388'608;
inline constexpr auto kLosslessTick = std::chrono::milliseconds(100);
inline constexpr auto kLosslessStill = std::chrono::milliseconds(300);
inline constexpr auto kLosslessSpacing = std::chrono::milliseconds(500);

using LosslessClock = std::chrono::steady_clock;
using LosslessPicturePtr = std::shared_ptr<const LosslessPicture>;

struct LosslessSlot {
  std::optional<uint32_t> display_id;
  std::optional<uint64_t> frame_key;
  LosslessPicturePtr latest;
  LosslessPicturePtr sent;
  std::optional<LosslessClock::time_point> changed_at;
  std::optional<LosslessClock::time_point> sent_at;
  bool done = false;
};

struct LosslessCrop {
  LosslessPicturePtr picture;
  PixelRect rect;
};

// The smallest rectangle holding every pixel whose colour bytes differ; the
// whole picture without a comparable previous one; none when nothing differs.
std::optional<PixelRect> lossless_diff_rect(const LosslessPicture* previous, const LosslessPicture& next);

void lossless_slot_set_display(LosslessSlot& slot, uint32_t display_id);
// A crop to send now, or none (unchanged, still moving, or sent too recently).
std::optional<LosslessCrop> lossless_slot_poll(LosslessSlot& slot, uint64_t frame_count, VideoSource& backend,
                                               uint8_t stream, LosslessClock::time_point now);

struct LosslessHeader {
  uint8_t stream = 0;
  PixelRect rect;
  uint64_t fw = 0, fh = 0;
  uint64_t capture_us = 0;
};
// A patch stream: its head (`PatchHeader`), then the PNG.
std::vector<uint8_t> lossless_message(const LosslessHeader& header, std::span<const uint8_t> png);

// What the task needs of the viewer's connection.
class OneWayStreamSink {
 public:
  virtual ~OneWayStreamSink() = default;
  // Opens a new one-way stream, writes all of `bytes` and finishes the stream.
  virtual Result<void> send_one_way(std::vector<uint8_t> bytes) = 0;
  virtual bool closed() = 0;
};

struct LosslessTaskArgs {
  uint64_t viewer = 0;                       // the key of the viewer's sharp-text wish
  std::shared_ptr<std::atomic<bool>> reset;  // set by the session on `losslessReset`
  std::shared_ptr<VideoSource> backend;
  std::shared_ptr<OneWayStreamSink> sink;
  std::shared_ptr<VideoServices> video;  // holds the wish; none: no crops
};

// One viewer's crop decisions; tick() is one pass over the displays (it
// encodes PNGs, so run it on a blocking thread).
class LosslessTask {
 public:
  explicit LosslessTask(LosslessTaskArgs args) : args_(std::move(args)) {}
  void tick(LosslessClock::time_point now);
  const std::vector<LosslessSlot>& slots() const { return slots_; }

 private:
  LosslessTaskArgs args_;
  std::vector<LosslessSlot> slots_;
};

// Ticks a task every 100 ms on "quelt-lossless" (first tick at once, missed
// ticks skipped) until stopped or the connection closes.
class LosslessRunner {
 public:
  explicit LosslessRunner(LosslessTaskArgs args);
  LosslessRunner(const LosslessRunner&) = delete;
  LosslessRunner& operator=(const LosslessRunner&) = delete;
  ~LosslessRunner();

 private:
  std::jthread thread_;
};

}  // namespace quelt
