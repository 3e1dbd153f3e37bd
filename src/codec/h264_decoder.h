// OpenH264's decoder, giving I420 pictures; used to check our own stream.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"

class ISVCDecoder;

namespace quelt {

struct I420Picture {
  uint64_t width = 0, height = 0;
  std::vector<uint8_t> y, u, v;  // packed planes
};

// The decoder's own planes, valid until its next call.
struct I420View {
  uint64_t width = 0, height = 0;
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int y_stride = 0, uv_stride = 0;
};

class H264Decoder {
 public:
  static Result<std::unique_ptr<H264Decoder>> create();
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // Decodes one access unit; nothing when it gives no picture yet.
  Result<std::optional<I420Picture>> decode(std::span<const uint8_t> access_unit);
  // The same without copying; a picture still buffered in the decoder is
  // flushed out at once when the unit itself gives none.
  Result<std::optional<I420View>> decode_view(std::span<const uint8_t> access_unit);

 private:
  H264Decoder() = default;
  ISVCDecoder* dec_ = nullptr;
};

// Peak signal-to-noise ratio of two planes of the same size, in dB (99 when equal).
double psnr(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace quelt
