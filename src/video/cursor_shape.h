// Pointer shapes as viewers draw them: monochrome and colour cursor bitmaps to
// straight RGBA, the shape serial, the `cursor` message and the latest shape.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "messages/server_msg.h"

namespace quelt {

inline constexpr uint32_t kCursorMaxSide = 256;

struct CursorShape {
  std::vector<uint8_t> rgba;  // width * height * 4, not premultiplied
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t hot_x = 0;
  uint32_t hot_y = 0;
  float scale = 1.0f;
};

// AND and XOR masks, one byte (0 or 1) a pixel; a mask shorter than the
// picture counts as 0 past its end. Inverting pixels come out black with a
// one-pixel white outline.
std::vector<uint8_t> cursor_mono_to_rgba(uint32_t width, uint32_t height, std::span<const uint8_t> and_mask,
                                         std::span<const uint8_t> xor_mask);
// B, G, R, A pixels, premultiplied when any alpha byte is set; otherwise the
// AND mask (1: transparent) decides, and without one every pixel is opaque.
std::vector<uint8_t> cursor_color_to_rgba(uint32_t width, uint32_t height, std::span<const uint8_t> bgra,
                                          std::optional<std::span<const uint8_t>> and_mask);
// One byte a pixel of [start, end): 1 when the pixel's first byte is set.
std::vector<uint8_t> cursor_mask_bits(std::span<const uint8_t> pixels, size_t start, size_t end);

// Whether a shape may be published: sides 1..256 and exactly four bytes a pixel.
bool cursor_shape_fits(const CursorShape& shape);
// The serial after `serial`, never 0.
uint32_t cursor_next_serial(uint32_t serial);
messages::server::Cursor cursor_shape_message(uint32_t serial, const CursorShape& shape);

// The shape last published, for a viewer that starts drawing the pointer itself.
// The last shape sent, for a viewer that comes later.
class CursorLatest {
 public:
  std::optional<messages::server::Cursor> get() const;
  void set(const messages::server::Cursor& msg);

 private:
  mutable std::mutex mu_;
  std::optional<messages::server::Cursor> msg_;
};

}  // namespace quelt
