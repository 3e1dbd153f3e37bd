// The capture-to-picture delays of the last few thousand frames, one sample
// a frame, for the median and the tail that a per-second mean hides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quelt::viewer {

class DelayRecord {
 public:
  // About a minute at 60 frames a second; older samples are overwritten.
  static constexpr size_t kCapacity = 4096;

  void add(double ms);
  void clear();
  size_t size() const { return samples_.size(); }
  uint64_t total() const { return total_; }  // every sample ever added

  struct Summary {
    size_t count = 0;  // samples the figures are over
    double median = 0, p99 = 0, mean = 0, max = 0;
  };
  // Nearest-rank percentiles over the samples held; nothing without any.
  std::optional<Summary> summary() const;

 private:
  std::vector<double> samples_;
  size_t next_ = 0;
  uint64_t total_ = 0;
};

// The nearest-rank percentile `p` (0 < p <= 1) of `sorted`, which is not empty.
double nearest_rank(const std::vector<double>& sorted, double p);

}  // namespace quelt::viewer
