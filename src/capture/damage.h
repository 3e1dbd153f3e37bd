// Where and when each display's picture last changed, in 16 x 16 tiles, so
// that agents can ask whether a region changed and wait for the screen.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace quelt {

class ThreadStop;
class VideoSource;
struct ScaledPicture;

struct DamageRect {
  uint32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const DamageRect&) const = default;
};

// A region as fractions of the picture: [x, x + width) x [y, y + height).
struct DamageRegion {
  double x = 0, y = 0, width = 1, height = 1;
};

struct DamageRegionStats {
  uint64_t latest = 0;
  std::chrono::steady_clock::time_point at;
  uint64_t counter = 0;
  // The display's latest look, whether it found a change or not; none
  // before the first.
  std::optional<std::chrono::steady_clock::time_point> looked;
};

// A latest-value channel carrying the change counter.
class DamageSignal {
 public:
  void send(uint64_t value);
  uint64_t value();
  // Waits until the value differs from `seen` or the time is up; returns the value.
  uint64_t wait_change(uint64_t seen, std::chrono::milliseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t value_ = 0;
};

class DamageMap {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr uint32_t kTile = 16;
  static constexpr auto kQueryWindow = std::chrono::seconds(60);
  static constexpr auto kPollPeriod = std::chrono::milliseconds(200);

  // One look at the display's picture: a capture round or a comparison of
  // screenshots, with what it found changed (nothing when it found nothing).
  void apply_rects(uint32_t display, uint64_t width, uint64_t height, const std::vector<DamageRect>& rects);
  // A look that found nothing changed, at a display whose grid exists.
  void note_look(uint32_t display);
  uint64_t generation();
  DamageRegionStats query_region(uint32_t display, std::optional<DamageRegion> region);
  // Notes an agent's interest and, for a known display without live capture,
  // starts comparing screenshots on a thread of its own.
  void watch_display(std::shared_ptr<VideoSource> source, uint32_t display);
  bool recently_queried(uint32_t display, Clock::time_point now = Clock::now());
  DamageSignal& signal() { return signal_; }
  // Carries a count of looks at any display.
  DamageSignal& looks() { return looks_; }

  // For tests: the instant of the last query, as if it happened then.
  void note_query(uint32_t display, Clock::time_point when);
  bool polling(uint32_t display);

 private:
  struct Tile {
    uint64_t counter = 0;
    Clock::time_point time;
  };
  struct Grid {
    uint64_t width = 0, height = 0, cols = 0, rows = 0;
    std::vector<Tile> tiles;
    uint64_t last_counter = 0;
    Clock::time_point last_time;
    std::optional<Clock::time_point> looked;
  };
  // Compares from `first` when it holds a picture, else from its own first.
  void poll_thread(std::shared_ptr<VideoSource> source, uint32_t display, std::optional<ScaledPicture>& first,
                   const ThreadStop& stop);
  Clock::time_point default_time_locked();

  std::mutex mu_;
  std::map<uint32_t, Grid> grids_;
  std::map<uint32_t, Clock::time_point> queried_;
  std::set<uint32_t> pollers_;
  uint64_t counter_ = 0;
  uint64_t looks_counter_ = 0;
  std::optional<Clock::time_point> default_time_;
  DamageSignal signal_;
  DamageSignal looks_;
};

// The process-wide map, made on first use.
DamageMap& damage_map();

// Compares two packed BGRA pictures of the same size in bands of 16 rows and
// returns the changed 16-pixel tile runs; `prev` becomes `cur`.
std::vector<DamageRect> damage_compare_pictures(std::vector<uint8_t>& prev, const uint8_t* cur, uint64_t width,
                                                uint64_t height);

}  // namespace quelt
