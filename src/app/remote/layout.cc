#include "app/remote/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quelt::app::remote {

std::vector<DisplayRect> display_layout(const std::vector<viewer::RemoteDisplay>& displays, Bounds bounds) {
  std::vector<DisplayRect> out;
  const size_t n = displays.size();
  if (n == 0) return out;
  const bool positioned =
      n >= 2 && std::all_of(displays.begin(), displays.end(), [](const auto& d) { return d.points_width > 0; });
  struct Placed {
    double x, y, w, h;
  };
  std::vector<Placed> placed;
  double run = 0;
  for (const auto& d : displays) {
    const bool points = d.points_width > 0;
    const double w = points ? d.points_width : std::max<double>(1, d.width);
    const double h = points ? d.points_height : std::max<double>(1, d.height);
    placed.push_back(positioned ? Placed{d.x, d.y, w, h} : Placed{run, 0, w, h});
    run += w;
  }
  double mx = placed[0].x, my = placed[0].y, xx = placed[0].x + placed[0].w, xy = placed[0].y + placed[0].h;
  for (const auto& p : placed) {
    mx = std::min(mx, p.x);
    my = std::min(my, p.y);
    xx = std::max(xx, p.x + p.w);
    xy = std::max(xy, p.y + p.h);
  }
  const double ew = xx - mx, eh = xy - my;
  const double margin = n == 1 ? 0 : 6, inset = n == 1 ? 0 : 2;
  const double sw = (bounds.w - margin) / ew, sh = (bounds.h - margin) / eh;
  double s = std::isnan(sw) ? sh : std::isnan(sh) ? sw : std::min(sw, sh);
  s = std::max(s, 0.0);  // a NaN from both stays NaN here and draws nothing
  const double ax = (bounds.w - ew * s) / 2, ay = (bounds.h - eh * s) / 2;
  for (size_t k = 0; k < n; ++k) {
    const Placed& p = placed[k];
    out.push_back(DisplayRect{k, static_cast<float>((p.x - mx) * s + ax + inset) + bounds.x,
                              static_cast<float>((p.y - my) * s + ay + inset) + bounds.y,
                              static_cast<float>(p.w * s - 2 * inset), static_cast<float>(p.h * s - 2 * inset)});
  }
  return out;
}

std::optional<DisplayHit> display_hit_test(const std::vector<DisplayRect>& rects, float px, float py) {
  if (rects.empty()) return std::nullopt;
  const DisplayRect* hit = nullptr;
  for (const auto& r : rects) {
    if (r.contains(px, py)) {
      hit = &r;
      break;
    }
  }
  if (hit == nullptr && rects.size() == 1) hit = &rects[0];
  if (hit == nullptr) {
    float best = std::numeric_limits<float>::infinity();
    for (const auto& r : rects) {
      const float dx = r.x + r.w / 2 - px, dy = r.y + r.h / 2 - py;
      const float d = dx * dx + dy * dy;
      if (hit == nullptr || d < best) {
        best = d;
        hit = &r;
      }
    }
  }
  const float u = std::clamp((px - hit->x) / std::max(hit->w, 1.0f), 0.0f, 1.0f);
  const float v = std::clamp((py - hit->y) / std::max(hit->h, 1.0f), 0.0f, 1.0f);
  return DisplayHit{static_cast<uint8_t>(hit->slot), u, v};
}

namespace {
uint32_t device_px(float logical, float scale) {
  const double v = std::round(static_cast<double>(logical) * scale);
  if (!(v > 0)) return 0;  // negative and NaN
  return v >= static_cast<double>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(v);
}
}  // namespace

std::optional<ViewportSizes> viewport_device_sizes(const std::vector<DisplayRect>& rects, float scale) {
  ViewportSizes sizes;
  for (const auto& r : rects) sizes.emplace_back(device_px(r.w, scale), device_px(r.h, scale));
  if (sizes.empty()) return std::nullopt;
  for (auto [w, h] : sizes)
    if (w <= 16 || h <= 16) return std::nullopt;
  return sizes;
}

}  // namespace quelt::app::remote
