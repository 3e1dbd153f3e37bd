#include "video/refresh_rate.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "video/video_services.h"

namespace quelt {

namespace {

uint32_t effective_locked(const std::map<uint64_t, uint32_t>& rates) {
  if (rates.empty()) return kRefreshDefaultHz;
  uint32_t best = 0;
  for (const auto& [key, hz] : rates) best = std::max(best, refresh_clamp(hz));
  return best;
}

}  // namespace

uint32_t refresh_clamp(uint32_t hz) { return std::clamp(hz, kRefreshMinHz, kRefreshMaxHz); }

uint32_t refresh_hz_from_viewer(double hz) {
  if (!(hz > 0)) return 0;
  if (hz >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(hz);
}

uint32_t refresh_effective_rate(VideoServices& video) {
  auto& t = video.refresh;
  std::lock_guard lock(t.mu);
  return effective_locked(t.rates);
}

void refresh_set_viewer_rate(VideoServices& video, uint64_t viewer, std::optional<uint32_t> hz) {
  auto& t = video.refresh;
  uint32_t before, after;
  {
    std::lock_guard lock(t.mu);
    before = effective_locked(t.rates);
    if (hz)
      t.rates[viewer] = *hz;
    else
      t.rates.erase(viewer);
    after = effective_locked(t.rates);
  }
  if (before == after || !video.host()) return;
  spdlog::info("frame rate: up to {} fps for this host's viewers", after);
  video.submit([&video](VideoHost& host) { refresh_job(video, host); });
}

void refresh_job(VideoServices& video, VideoHost& host) {
  if (host.backend) host.backend->set_frame_rate(refresh_effective_rate(video));
}

}  // namespace quelt
