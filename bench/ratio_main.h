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

// The ratio line every bench prints: reference time / measured time, so 1
// means as fast as the reference and above 1 faster.
inline void print_ratio(const std::string& measured, const std::string& reference, double measured_s,
                        double reference_s) {
  if (measured_s > 0 && reference_s > 0) {
    std::printf("ratio %s / %s: %.2f (speed of %s relative to %s)\n", measured.c_str(), reference.c_str(),
                reference_s / measured_s, measured.c_str(), reference.c_str());
  }
}

// Ratios of a measurement and a reference taken inside one benchmark (both
// from the same presses or frames), printed after the report with the others.
struct InnerRatio {
  std::string measured, reference;
  double measured_s, reference_s;
};
inline std::vector<InnerRatio>& inner_ratios() {
  static std::vector<InnerRatio> all;
  return all;
}
inline void note_ratio(std::string measured, std::string reference, double measured_s, double reference_s) {
  inner_ratios().push_back({std::move(measured), std::move(reference), measured_s, reference_s});
}

// Each pair: (measured, reference), by the benchmarks' run names.
inline int run_with_ratios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs) {
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [measured, reference] : pairs) {
    print_ratio(measured, reference, reporter.seconds(measured), reporter.seconds(reference));
    if (double rate = reporter.rate(measured); rate > 0) {
      std::printf("rate %s: %.2f GB/s\n", measured.c_str(), rate / 1e9);
    }
  }
  for (const auto& r : inner_ratios()) print_ratio(r.measured, r.reference, r.measured_s, r.reference_s);
  benchmark::Shutdown();
  return 0;
}

}  // namespace quelt::bench
