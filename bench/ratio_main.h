// A benchmark main that, after the usual console report, prints the ratio of
// each measured benchmark to its reference run from the same process.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quelt::bench {

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "mean") {
        // The mean of repetitions stands under the plain name, in place of the last repetition.
        const std::string name = r.run_name.str();
        seconds_[name] = r.GetAdjustedRealTime();
        auto it = r.counters.find("bytes_per_second");
        if (it != r.counters.end()) rate_[name] = it->second;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : it->second;
  }
  double rate(const std::string& name) const {
    auto it = rate_.find(name);
    return it == rate_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_, rate_;
};

// Each pair: (measured, reference). Ratio is reference time / measured time,
// so above 1 means the measured code is faster than the reference.
inline int run_with_ratios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs) {
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [measured, reference] : pairs) {
    double m = reporter.seconds(measured), ref = reporter.seconds(reference);
    if (m > 0 && ref > 0) {
      std::printf("ratio %s / %s: %.2f (speed of %s relative to %s)\n", measured.c_str(), reference.c_str(), ref / m,
                  measured.c_str(), reference.c_str());
    }
    if (double rate = reporter.rate(measured); rate > 0) {
      std::printf("rate %s: %.2f GB/s\n", measured.c_str(), rate / 1e9);
    }
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace quelt::bench
