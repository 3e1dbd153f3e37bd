#include "capture/picture.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

namespace quelt {

std::optional<CropRect> window_crop_rect(const WindowRect& w, const OutputRect& o, uint32_t win_width,
                                         uint32_t win_height) {
  if (o.width <= 0 || o.height <= 0) return std::nullopt;
  const int64_t oright = int64_t{o.left} + o.width, obottom = int64_t{o.top} + o.height;
  if (!(w.right > o.left && w.bottom > o.top && w.left < oright && w.top < obottom)) return std::nullopt;
  uint64_t cw = std::min<uint64_t>(win_width, static_cast<uint64_t>(o.width)) & ~uint64_t{1};
  uint64_t ch = std::min<uint64_t>(win_height, static_cast<uint64_t>(o.height)) & ~uint64_t{1};
  if (cw == 0 || ch == 0) return std::nullopt;
  auto clamp = [](int64_t v, uint64_t hi) -> uint64_t {
    if (v < 0) return 0;
    return std::min(static_cast<uint64_t>(v), hi);
  };
  uint64_t x = clamp(int64_t{w.left} - o.left, static_cast<uint64_t>(o.width) - cw);
  uint64_t y = clamp(int64_t{w.top} - o.top, static_cast<uint64_t>(o.height) - ch);
  return CropRect{x, y, cw, ch};
}

namespace {

constexpr uint64_t kBlock = 32;

void copy_rotated_rows(const SourceSurface& src, Rotation rot, const CropRect& crop, uint64_t W, uint64_t H,
                       uint64_t row_begin, uint64_t row_end, uint8_t* dst) {
  const uint64_t dst_pitch = crop.width * 4;
  for (uint64_t by = row_begin; by < row_end; by += kBlock) {
    const uint64_t bye = std::min(by + kBlock, row_end);
    for (uint64_t bx = 0; bx < crop.width; bx += kBlock) {
      const uint64_t bxe = std::min(bx + kBlock, crop.width);
      for (uint64_t r = by; r < bye; ++r) {
        const uint64_t Y = crop.y + r;
        uint8_t* out = dst + r * dst_pitch;
        for (uint64_t c = bx; c < bxe; ++c) {
          const uint64_t X = crop.x + c;
          uint64_t R, C;
          switch (rot) {
            case Rotation::kCw90:
              R = W - 1 - X;
              C = Y;
              break;
            case Rotation::kCw180:
              R = H - 1 - Y;
              C = W - 1 - X;
              break;
            default:
              R = X;
              C = H - 1 - Y;
              break;  // kCw270
          }
          std::memcpy(out + c * 4, src.data + src.pitch * R + 4 * C, 4);
        }
      }
    }
  }
}

}  // namespace

Result<void> crop_rotate_copy(const SourceSurface& src, Rotation rot, const CropRect& crop, std::vector<uint8_t>& dst) {
  const bool swap = rot == Rotation::kCw90 || rot == Rotation::kCw270;
  const uint64_t W = swap ? src.raw_height : src.raw_width;
  const uint64_t H = swap ? src.raw_width : src.raw_height;
  if (crop.x + crop.width > W || crop.y + crop.height > H || src.pitch < src.raw_width * 4 ||
      src.length < src.pitch * src.raw_height) {
    return make_error("crop outside the picture");
  }
  dst.assign(crop.width * 4 * crop.height, 0);
  if (crop.width == 0 || crop.height == 0) return {};
  if (rot == Rotation::kNone) {
    for (uint64_t r = 0; r < crop.height; ++r) {
      std::memcpy(dst.data() + r * crop.width * 4, src.data + src.pitch * (crop.y + r) + 4 * crop.x, crop.width * 4);
    }
    return {};
  }
  const uint64_t workers = std::clamp<uint64_t>(std::thread::hardware_concurrency(), 1, 4);
  uint64_t band = (crop.height + workers - 1) / workers;
  band = (band + kBlock - 1) / kBlock * kBlock;
  std::vector<std::jthread> threads;
  uint64_t start = 0;
  // The caller's thread takes the last band, so one worker fewer is started.
  while (start + band < crop.height) {
    try {
      threads.emplace_back(copy_rotated_rows, std::cref(src), rot, std::cref(crop), W, H, start, start + band,
                           dst.data());
    } catch (const std::system_error&) {
      copy_rotated_rows(src, rot, crop, W, H, start, start + band, dst.data());  // no thread: copy it here
    }
    start += band;
  }
  copy_rotated_rows(src, rot, crop, W, H, start, crop.height, dst.data());
  return {};
}

std::string app_name_from_path(std::string_view path) {
  auto slash = path.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.size() >= 4) {
    std::string_view tail = name.substr(name.size() - 4);
    static constexpr char kExe[] = ".exe";
    bool match = true;
    for (size_t i = 0; i < 4; ++i) {
      char c = tail[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kExe[i]) match = false;
    }
    if (match) name.remove_suffix(4);
  }
  return std::string(name);
}

}  // namespace quelt
