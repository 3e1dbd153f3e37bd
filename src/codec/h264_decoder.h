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

class H264Decoder {
 public:
  static Result<std::unique_ptr<H264Decoder>> create();
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // Decodes one access unit; nothing when it gives no picture yet.
  Result<std::optional<I420Picture>> decode(std::span<const uint8_t> access_unit);

 private:
  H264Decoder() = default;
  ISVCDecoder* dec_ = nullptr;
};

// Peak signal-to-noise ratio of two planes of the same size, in dB (99 when equal).
double psnr(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace quelt
