#include "files/thumbnail_formats.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/shared_lib.h"

namespace quelt::files {

namespace {

// Pictures decoded whole take four bytes a pixel.
constexpr uint64_t kMaxWholePixels = kThumbDecodeBytes / 4;

// The decoders' own buffers, the file read whole, are bounded by the file.
constexpr uint64_t kMaxFileBytes = kThumbDecodeBytes;

#define QUELT_PIXBUF_FUNCTIONS(X)    \
  X(gdk_pixbuf_loader_new_with_type) \
  X(gdk_pixbuf_loader_write)         \
  X(gdk_pixbuf_loader_close)         \
  X(gdk_pixbuf_loader_get_pixbuf)    \
  X(gdk_pixbuf_loader_set_size)      \
  X(gdk_pixbuf_get_width)            \
  X(gdk_pixbuf_get_height)           \
  X(gdk_pixbuf_get_rowstride)        \
  X(gdk_pixbuf_get_n_channels)       \
  X(gdk_pixbuf_get_has_alpha)        \
  X(gdk_pixbuf_get_bits_per_sample)  \
  X(gdk_pixbuf_read_pixels)          \
  X(g_signal_connect_data)           \
  X(g_object_unref)                  \
  X(g_error_free)

struct PixbufLib {
  QUELT_PIXBUF_FUNCTIONS(QUELT_SHARED_LIB_POINTER)
};

Result<const PixbufLib*> pixbuf_lib() {
  static const Result<const PixbufLib*> opened =
      shared_lib_load<PixbufLib>("libgdk_pixbuf-2.0.so.0", [](PixbufLib& t, auto&& find) {
        QUELT_PIXBUF_FUNCTIONS(QUELT_SHARED_LIB_FIND)
        return true;
      });
  return opened;
}

#define QUELT_WEBP_FUNCTIONS(X)    \
  X(WebPGetFeaturesInternal)       \
  X(WebPInitDecoderConfigInternal) \
  X(WebPDecode)                    \
  X(WebPFreeDecBuffer)

struct WebpLib {
  QUELT_WEBP_FUNCTIONS(QUELT_SHARED_LIB_POINTER)
};

Result<const WebpLib*> webp_lib() {
  static const Result<const WebpLib*> opened = shared_lib_load<WebpLib>("libwebp.so.7", [](WebpLib& t, auto&& find) {
    QUELT_WEBP_FUNCTIONS(QUELT_SHARED_LIB_FIND)
    return true;
  });
  return opened;
}

std::optional<std::vector<unsigned char>> read_all(int fd) {
  std::vector<unsigned char> data;
  unsigned char buf[64 * 1024];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buf, sizeof buf, at);
    if (got < 0) return std::nullopt;
    if (got == 0) return data;
    if (data.size() + static_cast<size_t>(got) > kMaxFileBytes) return std::nullopt;
    data.insert(data.end(), buf, buf + got);
    at += got;
  }
}

// The scale at which a picture of w by h covers the thumbnail, never up.
std::pair<int, int> covering(int w, int h) {
  const double s = std::min({double(kThumbSide) / w, double(kThumbSide) / h, 1.0});
  return {std::max(1, int(std::lround(w * s))), std::max(1, int(std::lround(h * s)))};
}

struct Sizing {
  const PixbufLib* lib;
  bool too_large = false;
};

// Told the picture's size before any pixel is decoded: a loader asked for
// 0 by 0 stops there (as gdk_pixbuf_get_file_info does).
void on_size(GdkPixbufLoader* loader, gint w, gint h, gpointer data) {
  auto* sizing = static_cast<Sizing*>(data);
  if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > kMaxWholePixels) {
    sizing->too_large = true;
    sizing->lib->gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  auto [tw, th] = covering(w, h);
  sizing->lib->gdk_pixbuf_loader_set_size(loader, tw, th);
}

std::optional<BgraPicture> from_pixbuf(const PixbufLib& lib, GdkPixbuf* pixbuf) {
  const int w = lib.gdk_pixbuf_get_width(pixbuf);
  const int h = lib.gdk_pixbuf_get_height(pixbuf);
  const int channels = lib.gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = lib.gdk_pixbuf_get_rowstride(pixbuf);
  if (w <= 0 || h <= 0 || lib.gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4)) {
    return std::nullopt;
  }
  const bool alpha = lib.gdk_pixbuf_get_has_alpha(pixbuf) && channels == 4;
  const guint8* pixels = lib.gdk_pixbuf_read_pixels(pixbuf);
  BgraPicture out;
  out.width = uint64_t(w);
  out.height = uint64_t(h);
  out.pixels.resize(out.width * out.height * 4);
  for (int y = 0; y < h; ++y) {
    const guint8* row = pixels + ptrdiff_t(y) * stride;
    uint8_t* dst = out.pixels.data() + size_t(y) * out.width * 4;
    for (int x = 0; x < w; ++x, row += channels, dst += 4) {
      dst[0] = row[2];
      dst[1] = row[1];
      dst[2] = row[0];
      dst[3] = alpha ? row[3] : 255;
    }
  }
  return out;
}

// The loader of the format the first bytes told, never one the library
// would pick by its own sniffing.
std::optional<BgraPicture> pixbuf_picture(int fd, const char* type) {
  auto opened = pixbuf_lib();
  if (!opened) return std::nullopt;
  const PixbufLib& lib = **opened;
  GError* error = nullptr;
  GdkPixbufLoader* loader = lib.gdk_pixbuf_loader_new_with_type(type, &error);
  if (error != nullptr) lib.g_error_free(error);
  error = nullptr;
  if (loader == nullptr) return std::nullopt;
  Sizing sizing{&lib};
  lib.g_signal_connect_data(loader, "size-prepared", reinterpret_cast<GCallback>(&on_size), &sizing, nullptr,
                            GConnectFlags(0));
  bool written = true;
  unsigned char buf[64 * 1024];
  uint64_t total = 0;
  for (off_t at = 0; written && !sizing.too_large;) {
    const ssize_t got = ::pread(fd, buf, sizeof buf, at);
    if (got <= 0) {
      written = got == 0;
      break;
    }
    total += uint64_t(got);
    at += got;
    if (total > kMaxFileBytes) {
      written = false;
      break;
    }
    written = lib.gdk_pixbuf_loader_write(loader, buf, size_t(got), &error);
  }
  if (error != nullptr) lib.g_error_free(error);
  error = nullptr;
  const bool closed = lib.gdk_pixbuf_loader_close(loader, &error);
  if (error != nullptr) lib.g_error_free(error);
  std::optional<BgraPicture> out;
  if (written && closed && !sizing.too_large) {
    if (GdkPixbuf* pixbuf = lib.gdk_pixbuf_loader_get_pixbuf(loader)) out = from_pixbuf(lib, pixbuf);
  }
  lib.g_object_unref(loader);
  return out;
}

std::optional<BgraPicture> webp_picture(int fd) {
  auto opened = webp_lib();
  if (!opened) return std::nullopt;
  const WebpLib& lib = **opened;
  auto data = read_all(fd);
  if (!data) return std::nullopt;
  WebPDecoderConfig config;
  if (!lib.WebPInitDecoderConfigInternal(&config, WEBP_DECODER_ABI_VERSION)) return std::nullopt;
  if (lib.WebPGetFeaturesInternal(data->data(), data->size(), &config.input, WEBP_DECODER_ABI_VERSION) !=
      VP8_STATUS_OK) {
    return std::nullopt;
  }
  const int w = config.input.width;
  const int h = config.input.height;
  // Lossless and animated pictures are decoded whole before any scaling.
  if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > kMaxWholePixels) return std::nullopt;
  auto [tw, th] = covering(w, h);
  config.options.use_scaling = 1;
  config.options.scaled_width = tw;
  config.options.scaled_height = th;
  config.output.colorspace = MODE_BGRA;
  if (lib.WebPDecode(data->data(), data->size(), &config) != VP8_STATUS_OK) {
    lib.WebPFreeDecBuffer(&config.output);
    return std::nullopt;
  }
  BgraPicture out;
  out.width = uint64_t(config.output.width);
  out.height = uint64_t(config.output.height);
  const WebPRGBABuffer& rgba = config.output.u.RGBA;
  out.pixels.resize(out.width * out.height * 4);
  for (uint64_t y = 0; y < out.height; ++y) {
    std::memcpy(out.pixels.data() + y * out.width * 4, rgba.rgba + y * size_t(rgba.stride), out.width * 4);
  }
  lib.WebPFreeDecBuffer(&config.output);
  return out;
}

}  // namespace

std::optional<OtherFormat> other_format_of(std::span<const unsigned char> head) {
  auto starts = [&](std::string_view magic, size_t at = 0) {
    return head.size() >= at + magic.size() && std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
  };
  if (starts("GIF87a") || starts("GIF89a")) return OtherFormat::Gif;
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return OtherFormat::Tiff;
  if (starts("BM")) return OtherFormat::Bmp;
  if (starts("RIFF") && starts("WEBP", 8)) return OtherFormat::Webp;
  return std::nullopt;
}

std::optional<BgraPicture> other_picture(int fd, OtherFormat format) {
  switch (format) {
    case OtherFormat::Gif: return pixbuf_picture(fd, "gif");
    case OtherFormat::Tiff: return pixbuf_picture(fd, "tiff");
    case OtherFormat::Bmp: return pixbuf_picture(fd, "bmp");
    case OtherFormat::Webp: return webp_picture(fd);
  }
  return std::nullopt;
}

}  // namespace quelt::files
