#include "tray/tray_icons.h"

#include <png.h>

#include <cmath>
#include <mutex>

#include "capture/thumbs.h"
#include "platform/app_icon.h"

namespace quelt::tray {

namespace {

// BGRA pixels of a PNG that carries colour and alpha; none for any other.
std::optional<ScaledPicture> decode_rgba(std::string_view png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  constexpr png_uint_32 kRgba = PNG_FORMAT_FLAG_COLOR | PNG_FORMAT_FLAG_ALPHA;
  if ((image.format & (kRgba | PNG_FORMAT_FLAG_COLORMAP)) != kRgba || image.width == 0 || image.height == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  // libpng's reorder to BGRA: the channel order the scaler keeps.
  image.format = PNG_FORMAT_BGRA;
  ScaledPicture out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

}  // namespace

void tray_badge_draw(ScaledPicture& picture) {
  const auto w = static_cast<float>(picture.width);
  const auto h = static_cast<float>(picture.height);
  const float r = 0.22f * w;
  const float cx = w - r - 0.5f;
  const float cy = h - r - 0.5f;
  for (uint64_t y = 0; y < picture.height; ++y) {
    for (uint64_t x = 0; x < picture.width; ++x) {
      const float d = std::hypot(static_cast<float>(x) - cx, static_cast<float>(y) - cy);
      uint8_t* p = picture.pixels.data() + (y * picture.width + x) * 4;
      if (d <= r - 1.5f) {
        p[0] = 246, p[1] = 130, p[2] = 59, p[3] = 255;
      } else if (d <= r) {
        p[0] = 255, p[1] = 255, p[2] = 255, p[3] = 255;
      }
    }
  }
}

TrayIcons tray_icons_make(std::string_view png) {
  TrayIcons icons;
  auto source = decode_rgba(png);
  if (!source) return icons;
  auto scaled =
      thumbs_scale_frame(source->pixels, source->width, source->height, source->width * 4, Box{kIconSize, kIconSize});
  if (!scaled) return icons;
  icons.badge = *scaled;
  tray_badge_draw(*icons.badge);
  icons.plain = std::move(*scaled);
  return icons;
}

const TrayIcons& tray_icons() {
  static const TrayIcons icons = tray_icons_make(app_icon_png());
  return icons;
}

std::vector<uint8_t> tray_icon_argb(const ScaledPicture& picture) {
  std::vector<uint8_t> out(picture.pixels.size());
  for (size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
    out[i] = picture.pixels[i + 3];
    out[i + 1] = picture.pixels[i + 2];
    out[i + 2] = picture.pixels[i + 1];
    out[i + 3] = picture.pixels[i];
  }
  return out;
}

}  // namespace quelt::tray
