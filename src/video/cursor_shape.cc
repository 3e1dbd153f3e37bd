#include "video/cursor_shape.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "base/base64.h"

namespace quelt {

namespace {

uint8_t bit_at(std::span<const uint8_t> mask, size_t i) { return i < mask.size() && mask[i] != 0 ? 1 : 0; }

}  // namespace

std::vector<uint8_t> cursor_mono_to_rgba(uint32_t width, uint32_t height, std::span<const uint8_t> and_mask,
                                         std::span<const uint8_t> xor_mask) {
  const size_t n = size_t(width) * height;
  std::vector<uint8_t> out(n * 4, 0);
  std::vector<uint8_t> inverted(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t a = bit_at(and_mask, i), x = bit_at(xor_mask, i);
    uint8_t* p = &out[i * 4];
    if (a == 0) {
      const uint8_t v = x ? 255 : 0;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    } else if (x == 1) {
      p[3] = 255;  // black where the screen would be inverted
      inverted[i] = 1;
    }
  }
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &out[(size_t(y) * width + x) * 4];
      if (p[3] != 0) continue;
      bool near = false;
      for (uint32_t yy = y ? y - 1 : 0; yy <= std::min(y + 1, height - 1) && !near; ++yy) {
        for (uint32_t xx = x ? x - 1 : 0; xx <= std::min(x + 1, width - 1); ++xx) {
          if (inverted[size_t(yy) * width + xx]) {
            near = true;
            break;
          }
        }
      }
      if (near) p[0] = p[1] = p[2] = p[3] = 255;
    }
  }
  return out;
}

std::vector<uint8_t> cursor_color_to_rgba(uint32_t width, uint32_t height, std::span<const uint8_t> bgra,
                                          std::optional<std::span<const uint8_t>> and_mask) {
  const size_t n = std::min(size_t(width) * height, bgra.size() / 4);
  std::vector<uint8_t> out(size_t(width) * height * 4, 0);
  bool has_alpha = false;
  for (size_t i = 0; i < n && !has_alpha; ++i) has_alpha = bgra[i * 4 + 3] != 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* s = &bgra[i * 4];
    uint8_t* d = &out[i * 4];
    if (has_alpha) {
      const unsigned a = s[3];
      if (a == 0) continue;
      auto straight = [a](unsigned c) { return static_cast<uint8_t>(std::min(255u, (c * 255 + a / 2) / a)); };
      d[0] = straight(s[2]);
      d[1] = straight(s[1]);
      d[2] = straight(s[0]);
      d[3] = static_cast<uint8_t>(a);
    } else {
      if (and_mask && (i >= and_mask->size() || (*and_mask)[i] == 1)) continue;
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      d[3] = 255;
    }
  }
  return out;
}

std::vector<uint8_t> cursor_mask_bits(std::span<const uint8_t> pixels, size_t start, size_t end) {
  std::vector<uint8_t> out;
  if (end <= start) return out;
  out.reserve(end - start);
  for (size_t i = start; i < end; ++i) {
    out.push_back(i < pixels.size() / 4 && pixels[i * 4] != 0 ? 1 : 0);
  }
  return out;
}

bool cursor_shape_fits(const CursorShape& s) {
  return s.width >= 1 && s.width <= kCursorMaxSide && s.height >= 1 && s.height <= kCursorMaxSide &&
         s.rgba.size() == size_t(s.width) * s.height * 4;
}

uint32_t cursor_next_serial(uint32_t serial) { return serial == UINT32_MAX ? 1 : serial + 1; }

messages::server::Cursor cursor_shape_message(uint32_t serial, const CursorShape& shape) {
  messages::server::Cursor m;
  m.id = serial;
  m.w = shape.width;
  m.h = shape.height;
  m.hx = shape.hot_x;
  m.hy = shape.hot_y;
  m.scale = shape.scale;
  m.rgba = base64::encode(std::string_view(reinterpret_cast<const char*>(shape.rgba.data()), shape.rgba.size()));
  return m;
}

std::optional<messages::server::Cursor> CursorLatest::get() const {
  std::lock_guard lock(mu_);
  return msg_;
}

void CursorLatest::set(const messages::server::Cursor& msg) {
  std::lock_guard lock(mu_);
  msg_ = msg;
}

}  // namespace quelt
