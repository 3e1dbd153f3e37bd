#include "files/thumbnail_jpeg.h"

#include <jpeglib.h>

#include <csetjmp>

#include "files/thumbnail_formats.h"

namespace quelt::files {

namespace {

// libjpeg reports a fault by calling error_exit, which must not return: it
// jumps back to the decode, which then gives up.
struct ErrorJump {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void on_error(j_common_ptr common) { std::longjmp(reinterpret_cast<ErrorJump*>(common->err)->jump, 1); }

void no_message(j_common_ptr) {}

// Between the setjmp and any jump back only objects without destructors
// live here: `out` is the caller's.
bool decode(std::FILE* file, uint64_t max_pixels, BgraPicture* out) {
  jpeg_decompress_struct info{};
  ErrorJump error{};
  info.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = on_error;
  error.mgr.output_message = no_message;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  // A progressive picture keeps every coefficient whatever the output scale:
  // past the bound libjpeg would need a backing store, which it hasn't, and
  // gives up.
  info.mem->max_memory_to_use = static_cast<long>(kThumbDecodeBytes);
  jpeg_stdio_src(&info, file);
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
      static_cast<uint64_t>(info.image_width) * info.image_height > max_pixels) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // A photo of many megapixels for a 160-pixel thumbnail: libjpeg scales by
  // up to 8 while it decodes, far cheaper than scaling the whole picture after.
  unsigned scale = 1;
  while (scale < 8 && info.image_width / (scale * 2) >= kThumbSide && info.image_height / (scale * 2) >= kThumbSide) {
    scale *= 2;
  }
  info.scale_num = 1;
  info.scale_denom = scale;
  info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  const uint64_t stride = uint64_t{info.output_width} * 4;
  out->width = info.output_width;
  out->height = info.output_height;
  out->pixels.resize(stride * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out->pixels.data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

std::optional<BgraPicture> jpeg_picture(std::FILE* file, uint64_t max_pixels) {
  BgraPicture picture;
  if (!decode(file, max_pixels, &picture)) return std::nullopt;
  return picture;
}

}  // namespace quelt::files
