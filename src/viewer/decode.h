// Turning delivered frames into pictures: the decoder slot of one display,
// H.264 through OpenH264 with BT.601 conversion to BGRA, the latency sample,
// and the HEVC report (this build has no HEVC decoder).
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "messages/server_msg.h"
#include "viewer/assembler.h"

namespace quelt {
class H264Decoder;
}

namespace quelt::viewer {

// 8-bit BGRA, rows packed, alpha 255; shared, never changed once made.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bgra;
  uint64_t id = 0;  // fresh for every picture of the process
};
using PictureRef = std::shared_ptr<const Picture>;

// Pictures whose buffers are used again once nobody else holds them: a 1080p
// picture is 8 MB, and fresh memory for each costs page faults on every frame.
class PicturePool {
 public:
  // A picture of this size that only the pool holds, with a fresh id; its
  // pixels are left from before.
  std::shared_ptr<Picture> take(uint32_t width, uint32_t height);
  // Keeps a picture made elsewhere for a later take.
  void keep(std::shared_ptr<Picture> picture);

 private:
  static constexpr size_t kKept = 4;
  std::shared_ptr<Picture> kept_[kKept];
  size_t next_ = 0;
};

class DecoderSlot {
 public:
  DecoderSlot();
  ~DecoderSlot();
  DecoderSlot(DecoderSlot&&) noexcept;
  DecoderSlot& operator=(DecoderSlot&&) noexcept;

  struct Outcome {
    bool decoded = false;  // false: the caller asks for a keyframe and acknowledges the frame
    PictureRef picture;    // set when a picture came out
  };
  // Picks the decoder on keyframes, decodes, converts. Failures are logged.
  Outcome decode(const DeliveredFrame& frame);
  // Makes an H.264 decoder and a picture for this size on a thread of its
  // own: a decoder's first picture of a size costs several times a later one
  // (its buffers are made and faulted in), which would otherwise fall on the
  // first keyframe. The next H.264 keyframe takes them, waiting if need be.
  // Asked again for another size, the decoder is made for that one instead.
  void prepare(uint32_t width, uint32_t height);

  bool empty() const { return !h264_; }
  bool broken() const { return broken_; }
  // Drops a decoder that failed, so the next keyframe makes a new one.
  void drop_if_broken();

 private:
  struct Prepared {
    std::unique_ptr<H264Decoder> decoder;
    std::shared_ptr<Picture> picture;
  };
  std::unique_ptr<H264Decoder> h264_;
  PicturePool pool_;
  std::future<Prepared> prepared_;
  uint32_t prepared_width_ = 0, prepared_height_ = 0;
  bool broken_ = false;
};

// The size of the first stream each host sent last, kept for this process
// (a few dozen hosts): a join to a host seen before prepares its decoder while
// the connection is made, before the host has said anything.
struct StreamSize {
  uint32_t width = 0, height = 0;
};
void remember_stream_size(const std::string& host_address, StreamSize size);
std::optional<StreamSize> stream_size_last_seen(const std::string& host_address);

// One decoded H.264 access unit as a picture; nothing when none came out.
// With a pool the picture's buffer comes from it.
Result<std::optional<PictureRef>> h264_decode(H264Decoder& decoder, ByteView access_unit, PicturePool* pool = nullptr);

// BT.601 limited range, I420 to BGRA (alpha 255).
void i420_to_bgra(const uint8_t* y, int y_stride, const uint8_t* u, const uint8_t* v, int uv_stride, uint32_t width,
                  uint32_t height, uint8_t* out);

// Capture-to-now delay of a frame in ms, counted only from 0 up to 5000.
std::optional<double> latency_sample_ms(int64_t since_start_us, int64_t offset_us, uint64_t frame_timestamp_us);

// What `viewer-codecs` prints about HEVC decoding.
std::string hevc_decode_report();

// One entry of the host's display list as the viewer keeps it.
struct RemoteDisplay {
  uint32_t id = 0, width = 0, height = 0;
  double x = 0, y = 0, points_width = 0, points_height = 0;
  bool operator==(const RemoteDisplay&) const = default;
};
// A `streams` entry of the welcome or a layout; sizes keep their low 32 bits.
RemoteDisplay remote_display_of(const messages::DisplayEntry& entry);

}  // namespace quelt::viewer
