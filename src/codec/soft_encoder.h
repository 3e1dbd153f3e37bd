// The OpenH264 software encoder, configured for screen content.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "capture/captured_frame.h"

class ISVCEncoder;

namespace quelt {

struct EncodedUnit {
  std::vector<uint8_t> bytes;  // Annex B, every layer in order
  bool keyframe = false;
};

class SoftEncoder {
 public:
  // `scale` at or below 0.5, or a picture over 4,096,000 pixels, halves both
  // sides; a picture still beyond 3840 x 2160 (either way round) is halved
  // again until it fits.
  static Result<std::unique_ptr<SoftEncoder>> create(uint64_t width, uint64_t height, uint32_t fps, uint32_t bitrate,
                                                     double scale);
  ~SoftEncoder();
  SoftEncoder(const SoftEncoder&) = delete;
  SoftEncoder& operator=(const SoftEncoder&) = delete;

  // Nothing when the encoder skipped the frame.
  Result<std::optional<EncodedUnit>> encode(const CapturedFrame& picture, bool keyframe);
  void set_bitrate(uint32_t bitrate);

  uint32_t divisor() const { return divisor_; }
  uint64_t encode_width() const { return ew_; }
  uint64_t encode_height() const { return eh_; }
  uint32_t fps() const { return fps_; }
  bool slices_set() const { return slices_set_; }

 private:
  SoftEncoder() = default;
  Result<void> initialise();

  ISVCEncoder* enc_ = nullptr;
  bool initialised_ = false;
  uint64_t width_ = 0, height_ = 0;
  uint32_t divisor_ = 1;
  uint64_t ew_ = 0, eh_ = 0;
  uint32_t fps_ = 0;
  uint32_t bitrate_ = 0;
  bool slices_set_ = false;
  std::vector<uint8_t> y_, u_, v_;
};

}  // namespace quelt
