#include "codec/png_crop.h"

#include <png.h>

#include <cstring>
#include <string>

namespace quelt {

std::optional<std::vector<uint8_t>> lossless_pack_bgra(std::span<const uint8_t> src, uint64_t width, uint64_t rows,
                                                       uint64_t stride) {
  const uint64_t row_bytes = width * 4;
  if (stride < row_bytes) return std::nullopt;
  if (rows > 0 && src.size() < row_bytes + (rows - 1) * stride) return std::nullopt;
  std::vector<uint8_t> out(row_bytes * rows);
  for (uint64_t r = 0; r < rows; ++r) {
    uint8_t* o = out.data() + r * row_bytes;
    std::memcpy(o, src.data() + r * stride, row_bytes);
    for (uint64_t i = 3; i < row_bytes; i += 4) o[i] = 255;
  }
  return out;
}

namespace {

struct PngWrite {
  std::vector<uint8_t> out;
  std::string error;
};

void on_write(png_structp png, png_bytep data, png_size_t len) {
  auto* w = static_cast<PngWrite*>(png_get_io_ptr(png));
  w->out.insert(w->out.end(), data, data + len);
}

void on_flush(png_structp) {}

void on_error(png_structp png, png_const_charp msg) {
  auto* w = static_cast<PngWrite*>(png_get_error_ptr(png));
  w->error = msg ? msg : "png error";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

}  // namespace

Result<std::vector<uint8_t>> png_encode_crop(const LosslessPicture& pic, PixelRect r) {
  if (r.w == 0 || r.h == 0 || r.x + r.w > pic.width || r.y + r.h > pic.height ||
      pic.pixels.size() < pic.width * pic.height * 4) {
    return make_error("bad rect");
  }
  std::vector<uint8_t> rgb(r.w * r.h * 3);
  for (uint64_t y = 0; y < r.h; ++y) {
    const uint8_t* s = pic.pixels.data() + (r.y + y) * pic.width * 4 + r.x * 4;
    uint8_t* d = rgb.data() + y * r.w * 3;
    for (uint64_t x = 0; x < r.w; ++x, s += 4, d += 3) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  }
  PngWrite w;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, on_error, on_warning);
  if (!png) return make_error("png: out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return make_error("png: out of memory");
  }
  std::vector<png_bytep> rows(r.h);
  for (uint64_t y = 0; y < r.h; ++y) rows[y] = rgb.data() + y * r.w * 3;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return make_error("png: " + w.error);
  }
  png_set_write_fn(png, &w, on_write, on_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(r.w), static_cast<png_uint_32>(r.h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 3);  // screen content compresses well already at a fast level
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(w.out);
}

}  // namespace quelt
