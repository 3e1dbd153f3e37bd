// The picture size an H.264 sequence parameter set describes, for the MP4
// index. Only the fields up to the frame cropping are read.
#pragma once

#include <cstdint>
#include <span>

namespace quelt {

struct PictureSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

// `sps` is the NAL unit without start code, its first byte the NAL header.
// A set that can't be read gives 0 x 0.
PictureSize h264_sps_picture_size(std::span<const uint8_t> sps);

}  // namespace quelt
