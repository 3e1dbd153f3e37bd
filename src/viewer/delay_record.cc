#include "viewer/delay_record.h"

#include <algorithm>
#include <cmath>

namespace quelt::viewer {

void DelayRecord::add(double ms) {
  ++total_;
  if (samples_.size() < kCapacity) {
    samples_.push_back(ms);
    return;
  }
  samples_[next_] = ms;
  next_ = (next_ + 1) % kCapacity;
}

void DelayRecord::clear() {
  samples_.clear();
  next_ = 0;
}

double nearest_rank(const std::vector<double>& sorted, double p) {
  const double rank = std::ceil(p * static_cast<double>(sorted.size()));
  const size_t at = rank < 1 ? 0 : std::min(sorted.size(), static_cast<size_t>(rank)) - 1;
  return sorted[at];
}

std::optional<DelayRecord::Summary> DelayRecord::summary() const {
  if (samples_.empty()) return std::nullopt;
  std::vector<double> sorted = samples_;
  std::sort(sorted.begin(), sorted.end());
  Summary s;
  s.count = sorted.size();
  s.median = nearest_rank(sorted, 0.5);
  s.p99 = nearest_rank(sorted, 0.99);
  s.max = sorted.back();
  double sum = 0;
  for (double v : sorted) sum += v;
  s.mean = sum / static_cast<double>(sorted.size());
  return s;
}

}  // namespace quelt::viewer
