#include "viewer/statistics.h"

#include <algorithm>

namespace quelt::viewer {

ViewerStats Statistics::get() const {
  std::lock_guard lock(mu_);
  return stats_;
}

void Statistics::update(const std::function<void(ViewerStats&)>& fn) {
  std::lock_guard lock(mu_);
  fn(stats_);
}

void Statistics::count_picture(bool keyframe, size_t slot) {
  std::lock_guard lock(mu_);
  ++stats_.interval_frames;
  ++slot_frames_[std::min(slot, slot_frames_.size() - 1)];
  ++stats_.frames_total;
  if (keyframe) ++stats_.keyframes_total;
}

void Statistics::tick(std::chrono::steady_clock::time_point now) {
  {
    std::lock_guard lock(mu_);
    double elapsed = 1.0;
    if (last_tick_) elapsed = std::max(std::chrono::duration<double>(now - *last_tick_).count(), 0.001);
    last_tick_ = now;
    stats_.fps = *std::max_element(slot_frames_.begin(), slot_frames_.end()) / elapsed;
    slot_frames_.fill(0);
    stats_.mbps = static_cast<double>(stats_.interval_bytes) * 8 / elapsed / 1'000'000;
    if (stats_.interval_latency_count > 0) {
      stats_.latency_ms = stats_.interval_latency_sum / stats_.interval_latency_count;
    }
    stats_.interval_frames = 0;
    stats_.interval_bytes = 0;
    stats_.interval_latency_sum = 0;
    stats_.interval_latency_count = 0;
  }
  changed_.notify();
}

void Statistics::add_delay(double ms) {
  std::lock_guard lock(mu_);
  stats_.interval_latency_sum += ms;
  ++stats_.interval_latency_count;
  delays_.add(ms);
}

std::optional<DelayRecord::Summary> Statistics::delay_summary() const {
  DelayRecord copy;
  {
    std::lock_guard lock(mu_);
    copy = delays_;
  }
  return copy.summary();  // sorted outside the lock the decoder takes every frame
}

void Statistics::clear_delays() {
  std::lock_guard lock(mu_);
  delays_.clear();
}

}  // namespace quelt::viewer
