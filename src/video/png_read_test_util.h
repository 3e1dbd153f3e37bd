// For the tests of this folder: a PNG back to BGRA pixels through libpng.
#pragma once

#include <png.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace quelt::testing {

struct DecodedPng {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bgra;
};

inline std::optional<DecodedPng> png_read_bgra(const std::vector<uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  image.format = PNG_FORMAT_BGRA;
  DecodedPng out;
  out.width = image.width;
  out.height = image.height;
  out.bgra.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.bgra.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

}  // namespace quelt::testing
