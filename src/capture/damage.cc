#include "capture/damage.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "base/thread_name.h"
#include "base/thread_owner.h"
#include "capture/video_source.h"

namespace quelt {

void DamageSignal::send(uint64_t value) {
  {
    std::lock_guard lock(mu_);
    value_ = value;
  }
  cv_.notify_all();
}

uint64_t DamageSignal::value() {
  std::lock_guard lock(mu_);
  return value_;
}

uint64_t DamageSignal::wait_change(uint64_t seen, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return value_ != seen; });
  return value_;
}

namespace {

uint64_t to_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

uint64_t div_up(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// The size the comparisons work at.
constexpr Box kPollBox{1600, 1600};

bool usable(const ScaledPicture& pic) {
  return pic.width != 0 && pic.height != 0 && pic.pixels.size() >= pic.width * 4 * pic.height;
}

}  // namespace

void DamageMap::apply_rects(uint32_t display, uint64_t width, uint64_t height, const std::vector<DamageRect>& rects) {
  if (width == 0 || height == 0) return;
  uint64_t sent = 0, looks = 0;
  {
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    const uint64_t c = counter_;
    auto [it, created] = grids_.try_emplace(display);
    Grid& g = it->second;
    if (created) {
      g.width = width;
      g.height = height;
      g.cols = div_up(width, kTile);
      g.rows = div_up(height, kTile);
      g.tiles.assign(g.cols * g.rows, Tile{0, now});
      g.last_time = now;
    }
    g.looked = now;
    looks = ++looks_counter_;
    const double sx = double(g.width) / double(width), sy = double(g.height) / double(height);
    bool marked = false;
    for (const auto& r : rects) {
      uint64_t x0 = to_u64(std::floor(r.left * sx));
      uint64_t x1 = std::min(to_u64(std::ceil(r.right * sx)), g.width);
      uint64_t y0 = to_u64(std::floor(r.top * sy));
      uint64_t y1 = std::min(to_u64(std::ceil(r.bottom * sy)), g.height);
      if (x0 >= x1 || y0 >= y1) continue;
      for (uint64_t ty = y0 / kTile; ty < div_up(y1, kTile); ++ty) {
        for (uint64_t tx = x0 / kTile; tx < div_up(x1, kTile); ++tx) {
          g.tiles[ty * g.cols + tx] = Tile{c + 1, now};
        }
      }
      marked = true;
    }
    if (marked) {
      g.last_counter = c + 1;
      g.last_time = now;
      counter_ = c + 1;
      sent = counter_;
    }
  }
  if (sent != 0) signal_.send(sent);
  looks_.send(looks);
}

void DamageMap::note_look(uint32_t display) {
  uint64_t looks = 0;
  {
    std::lock_guard lock(mu_);
    auto it = grids_.find(display);
    if (it == grids_.end()) return;
    it->second.looked = Clock::now();
    looks = ++looks_counter_;
  }
  looks_.send(looks);
}

uint64_t DamageMap::generation() {
  std::lock_guard lock(mu_);
  return counter_;
}

DamageMap::Clock::time_point DamageMap::default_time_locked() {
  if (!default_time_) default_time_ = Clock::now();
  return *default_time_;
}

DamageRegionStats DamageMap::query_region(uint32_t display, std::optional<DamageRegion> region) {
  std::lock_guard lock(mu_);
  DamageRegionStats out;
  out.counter = counter_;
  auto it = grids_.find(display);
  if (it == grids_.end()) {
    out.at = default_time_locked();
    return out;
  }
  const Grid& g = it->second;
  out.looked = g.looked;
  if (!region) {
    out.latest = g.last_counter;
    out.at = g.last_time;
    return out;
  }
  const double gw = double(g.width), gh = double(g.height);
  uint64_t x0 = to_u64(std::floor(region->x * gw));
  uint64_t y0 = to_u64(std::floor(region->y * gh));
  uint64_t x1 = std::min(to_u64(std::ceil((region->x + region->width) * gw)), g.width);
  uint64_t y1 = std::min(to_u64(std::ceil((region->y + region->height) * gh)), g.height);
  const Tile* first = nullptr;
  if (x1 > x0 && y1 > y0) {
    for (uint64_t ty = y0 / kTile; ty < div_up(y1, kTile); ++ty) {
      for (uint64_t tx = x0 / kTile; tx < div_up(x1, kTile); ++tx) {
        const Tile& t = g.tiles[ty * g.cols + tx];
        if (!first || t.counter > first->counter) first = &t;
      }
    }
  }
  if (first && first->counter > 0) {
    out.latest = first->counter;
    out.at = first->time;
  } else {
    out.at = default_time_locked();
  }
  return out;
}

bool DamageMap::recently_queried(uint32_t display, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = queried_.find(display);
  if (it == queried_.end()) return false;
  return now < it->second || now - it->second < kQueryWindow;
}

void DamageMap::note_query(uint32_t display, Clock::time_point when) {
  std::lock_guard lock(mu_);
  queried_[display] = when;
}

bool DamageMap::polling(uint32_t display) {
  std::lock_guard lock(mu_);
  return pollers_.count(display) != 0;
}

void DamageMap::watch_display(std::shared_ptr<VideoSource> source, uint32_t display) {
  // An agent may name any number; only a display the source lists gets a watch,
  // so a stray number can't start a thread or keep capture running.
  auto displays = source->all_displays();
  if (!displays.ok()) return;
  if (std::none_of(displays->begin(), displays->end(), [&](const DisplayDesc& d) { return d.id == display; })) return;
  {
    std::lock_guard lock(mu_);
    queried_[display] = Clock::now();
  }
  if (source->display_present(display)) return;
  {
    std::lock_guard lock(mu_);
    if (!pollers_.insert(display).second) return;
  }
  // The first picture is taken before the caller reads the counter, so a
  // change made after that reading is one the comparisons see, not part of
  // the picture they start from.
  std::optional<ScaledPicture> first = source->screenshot(display, kPollBox);
  if (first && usable(*first)) {
    apply_rects(display, first->width, first->height, {});
  } else {
    first.reset();
  }
  try {
    // One per display (the set above); it ends once no agent asked for a while, or with the host.
    host_threads().start("quelt-damage-" + std::to_string(display),
                         [this, source = std::move(source), display, first = std::move(first)](
                             const ThreadStop& stop) mutable { poll_thread(std::move(source), display, first, stop); });
  } catch (const std::system_error&) {
    std::lock_guard lock(mu_);
    pollers_.erase(display);
  }
}

std::vector<DamageRect> damage_compare_pictures(std::vector<uint8_t>& prev, const uint8_t* cur, uint64_t width,
                                                uint64_t height) {
  std::vector<DamageRect> rects;
  const uint64_t row_bytes = width * 4;
  const uint64_t cols = div_up(width, DamageMap::kTile);
  std::vector<uint8_t> flagged(cols);
  for (uint64_t band = 0; band * DamageMap::kTile < height; ++band) {
    std::fill(flagged.begin(), flagged.end(), 0);
    const uint64_t r0 = band * DamageMap::kTile, r1 = std::min(r0 + DamageMap::kTile, height);
    for (uint64_t r = r0; r < r1; ++r) {
      uint8_t* p = prev.data() + r * row_bytes;
      const uint8_t* c = cur + r * row_bytes;
      if (std::memcmp(p, c, row_bytes) == 0) continue;
      for (uint64_t j = 0; j < cols; ++j) {
        if (flagged[j]) continue;
        const uint64_t off = j * 64, len = std::min<uint64_t>(64, row_bytes - off);
        if (std::memcmp(p + off, c + off, len) != 0) flagged[j] = 1;
      }
      std::memcpy(p, c, row_bytes);
    }
    for (uint64_t j = 0; j < cols;) {
      if (!flagged[j]) {
        ++j;
        continue;
      }
      uint64_t k = j;
      while (k < cols && flagged[k]) ++k;
      rects.push_back({static_cast<uint32_t>(16 * j), static_cast<uint32_t>(r0),
                       static_cast<uint32_t>(std::min<uint64_t>(16 * k, width)), static_cast<uint32_t>(r1)});
      j = k;
    }
  }
  return rects;
}

void DamageMap::poll_thread(std::shared_ptr<VideoSource> source, uint32_t display, std::optional<ScaledPicture>& first,
                            const ThreadStop& stop) {
  spdlog::debug("display {}: comparing pictures for agents", display);
  std::vector<uint8_t> prev;
  uint64_t pw = 0, ph = 0;
  auto next = Clock::now();
  if (first) {
    prev = std::move(first->pixels);
    pw = first->width;
    ph = first->height;
    next += kPollPeriod;
  }
  while (!stop.stopped()) {
    std::this_thread::sleep_until(next);
    next += kPollPeriod;
    {
      std::lock_guard lock(mu_);
      auto it = queried_.find(display);
      if (it == queried_.end() || Clock::now() - it->second >= kQueryWindow) break;
    }
    auto pic = source->screenshot(display, kPollBox);
    if (!pic || !usable(*pic)) continue;
    if (pic->width != pw || pic->height != ph) {
      prev = std::move(pic->pixels);
      pw = pic->width;
      ph = pic->height;
      continue;
    }
    auto rects = damage_compare_pictures(prev, pic->pixels.data(), pw, ph);
    apply_rects(display, pw, ph, rects);
  }
  {
    std::lock_guard lock(mu_);
    pollers_.erase(display);
  }
  spdlog::debug("display {}: stopped comparing pictures", display);
}

DamageMap& damage_map() {
  static DamageMap* map = new DamageMap();  // never destroyed: a poll thread may run to the process's end
  return *map;
}

}  // namespace quelt
