#include "video/display_thumbs.h"

#include <algorithm>
#include <cmath>

#include "base/base64.h"
#include "codec/png_crop.h"

namespace quelt {

Result<std::vector<uint8_t>> thumbs_png(const LosslessPicture& picture) {
  const uint64_t W = picture.width, H = picture.height;
  if (W == 0 || H == 0) return make_error("bad frame");
  const double scale = std::min({double(kThumbBox.width) / double(W), double(kThumbBox.height) / double(H), 1.0});
  auto side = [&](uint64_t v) { return std::max<uint64_t>(1, static_cast<uint64_t>(std::round(double(v) * scale))); };
  const uint64_t tw = side(W), th = side(H);
  if (tw == W && th == H) return png_encode_crop(picture, PixelRect{0, 0, W, H});
  auto scaled = thumbs_scale_frame(picture.pixels, W, H, W * 4, kThumbBox);
  if (!scaled) return make_error("bad frame");
  LosslessPicture small{std::move(scaled->pixels), scaled->width, scaled->height, picture.capture_us};
  return png_encode_crop(small, PixelRect{0, 0, small.width, small.height});
}

std::optional<DisplayThumb> thumbs_display_png(VideoSource& backend, const DisplayDesc& display) {
  auto shot = backend.screenshot(display.id, kThumbBox);
  if (!shot) return std::nullopt;
  LosslessPicture picture{std::move(shot->pixels), shot->width, shot->height, 0};
  auto png = thumbs_png(picture);
  if (!png.ok()) return std::nullopt;
  return DisplayThumb{display.id, std::move(*png)};
}

std::vector<DisplayThumb> thumbs_all_displays(VideoSource& backend) {
  std::vector<DisplayThumb> out;
  auto displays = backend.all_displays();
  if (!displays.ok()) return out;
  for (const auto& d : *displays) {
    if (auto t = thumbs_display_png(backend, d)) out.push_back(std::move(*t));
  }
  return out;
}

messages::server::Thumbs thumbs_message(const std::vector<DisplayThumb>& thumbs) {
  messages::server::Thumbs out;
  for (const auto& t : thumbs) {
    out.thumbs.push_back(
        {t.id, base64::encode(std::string_view(reinterpret_cast<const char*>(t.png.data()), t.png.size()))});
  }
  return out;
}

}  // namespace quelt
