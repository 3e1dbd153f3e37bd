// The video-demand map: every link that can carry less than the host's
// target publishes its own bitrate limit here; the smallest one caps the
// bitrate given to the encoders. Each change wakes the bitrate thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace quelt::rate {

class VideoDemand;

class VideoDemandMap {
 public:
  explicit VideoDemandMap(std::function<void()> wake = {}) : wake_(std::move(wake)) {}
  VideoDemandMap(const VideoDemandMap&) = delete;
  VideoDemandMap& operator=(const VideoDemandMap&) = delete;

  // On: inserts or replaces the key's limit; off: removes the key. Always wakes.
  void video_demand_set(uint64_t key, bool on, uint32_t limit);
  // Removes the key when present (with a wake); otherwise does nothing.
  void video_demand_release(uint64_t key);
  std::optional<uint32_t> smallest() const;
  size_t size() const;

  // A link entry with a key of its own that is released when the handle is dropped.
  VideoDemand link();

 private:
  std::function<void()> wake_;
  mutable std::mutex mu_;
  std::unordered_map<uint64_t, uint32_t> limits_;
  // Keys handed out by link(); the top bit keeps them apart from callers' own keys.
  std::atomic<uint64_t> next_key_{1ull << 63};
};

// One link's entry in the map.
class VideoDemand {
 public:
  VideoDemand() = default;
  VideoDemand(VideoDemandMap& map, uint64_t key) : map_(&map), key_(key) {}
  VideoDemand(const VideoDemand&) = delete;
  VideoDemand& operator=(const VideoDemand&) = delete;
  VideoDemand(VideoDemand&& o) noexcept : map_(o.map_), key_(o.key_) { o.map_ = nullptr; }
  VideoDemand& operator=(VideoDemand&& o) noexcept;
  ~VideoDemand() { release(); }

  void set(uint32_t limit) {
    if (map_) map_->video_demand_set(key_, true, limit);
  }
  void off() {
    if (map_) map_->video_demand_set(key_, false, 0);
  }
  void release();
  uint64_t key() const { return key_; }

 private:
  VideoDemandMap* map_ = nullptr;
  uint64_t key_ = 0;
};

}  // namespace quelt::rate
