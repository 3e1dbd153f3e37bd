#include "rate/demand.h"

#include <algorithm>

namespace quelt::rate {

void VideoDemandMap::video_demand_set(uint64_t key, bool on, uint32_t limit) {
  {
    std::lock_guard lock(mu_);
    if (on) {
      limits_[key] = limit;
    } else {
      limits_.erase(key);
    }
  }
  if (wake_) wake_();
}

void VideoDemandMap::video_demand_release(uint64_t key) {
  {
    std::lock_guard lock(mu_);
    if (!limits_.contains(key)) return;
  }
  video_demand_set(key, false, 0);
}

std::optional<uint32_t> VideoDemandMap::smallest() const {
  std::lock_guard lock(mu_);
  std::optional<uint32_t> m;
  for (const auto& [_, limit] : limits_) m = std::min(m.value_or(limit), limit);
  return m;
}

size_t VideoDemandMap::size() const {
  std::lock_guard lock(mu_);
  return limits_.size();
}

VideoDemand VideoDemandMap::link() { return VideoDemand(*this, next_key_.fetch_add(1)); }

VideoDemand& VideoDemand::operator=(VideoDemand&& o) noexcept {
  if (this != &o) {
    release();
    map_ = o.map_;
    key_ = o.key_;
    o.map_ = nullptr;
  }
  return *this;
}

void VideoDemand::release() {
  if (map_) map_->video_demand_release(key_);
  map_ = nullptr;
}

}  // namespace quelt::rate
