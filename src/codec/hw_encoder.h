// The hardware H.264 encoder's interface. This computer has none, so the
// process-wide provider reports it unavailable; a scripted provider stands in
// for one in tests of the fallback to OpenH264.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "codec/annexb.h"
#include "codec/soft_encoder.h"

namespace quelt {

class HwEncoder {
 public:
  virtual ~HwEncoder() = default;
  virtual const std::string& name() const = 0;
  virtual Result<std::optional<EncodedUnit>> encode(const CapturedFrame& picture, bool keyframe) = 0;
  virtual void set_bitrate(uint32_t bitrate) = 0;
};

class HwEncoderProvider {
 public:
  virtual ~HwEncoderProvider() = default;
  // Whether any hardware encoder exists; asked once per process by the encode side.
  virtual bool available() = 0;
  virtual Result<std::unique_ptr<HwEncoder>> create(uint64_t width, uint64_t height, uint32_t fps, uint32_t bitrate,
                                                    double scale) = 0;
};

// Reports that no hardware encoder exists.
class NoHwEncoderProvider : public HwEncoderProvider {
 public:
  bool available() override { return false; }
  Result<std::unique_ptr<HwEncoder>> create(uint64_t, uint64_t, uint32_t, uint32_t, double) override {
    return make_error("no hardware H.264 encoder");
  }
};

// Behaves like a hardware encoder that can be told to fail: at creation, or
// after a number of frames. It encodes with OpenH264, leaves the parameter
// sets out of every IDR after the first (as hardware encoders do) and repairs
// them the way the hardware path does.
class ScriptedHwEncoderProvider : public HwEncoderProvider {
 public:
  std::atomic<int> fail_creations{0};      // the next this many creations fail
  std::atomic<int> fail_after_frames{-1};  // each encoder fails after this many frames; -1 never
  std::atomic<int> created{0};
  std::atomic<int> creation_attempts{0};

  bool available() override { return true; }
  Result<std::unique_ptr<HwEncoder>> create(uint64_t width, uint64_t height, uint32_t fps, uint32_t bitrate,
                                            double scale) override;
};

// Hardware encoders take at most 4096 a side: the halving shift is 1 when a
// side is over 4096 or the scale is 0.5 or less; each halved side, rounded
// down to even, must lie within 64..4096.
bool hw_size_ok(uint64_t width, uint64_t height, double scale);

// The rate-control buffer: three frame periods of bits at the bitrate, saturated to 32 bits.
uint32_t hw_buffer_size_bits(uint32_t bitrate, uint32_t fps);

// The provider of an encoder given none: this build's, which has no hardware encoder.
std::shared_ptr<HwEncoderProvider> hw_encoder_provider();

}  // namespace quelt
