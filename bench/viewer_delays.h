// The program's own viewer engine on one host for 12 s after a 3 s warm-up:
// each frame's delay from the host's capture stamp to its picture, as the
// benchmark's counters (median, p99, mean, max, samples, fps, load), for one
// viewer or several at once, and the host process's CPU per stream.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/runtime.h"
#include "bench/thread_cpu.h"
#include "viewer/spawn.h"

namespace quelt::bench {

inline constexpr auto kDelayWarmUp = std::chrono::seconds(3), kDelayMeasure = std::chrono::seconds(12);

inline double load_average() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

// `count` viewers of one host at once, each on a runtime of its own as
// separate programs would be. One viewer gives its own figures; several give
// the worst viewer's median, p99 and frame rate, with the best median and the
// mean rate beside them. Skips with the reason when a viewer measured nothing
// at `width`. With the host's `pid`, the host's CPU seconds a second per
// stream over the same 12 s (`host_cpu_per_stream`).
inline void measure_viewer_delays(benchmark::State& state, const viewer::Target& target, uint64_t width,
                                  uint64_t height, size_t count = 1, pid_t host_pid = 0) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::unique_ptr<Runtime>> runtimes;
  std::vector<std::optional<viewer::Viewer>> viewers;
  for (size_t i = 0; i < count; ++i) {
    auto runtime = Runtime::build(2);
    if (!runtime) {
      state.SkipWithError("no runtime");
      return;
    }
    runtimes.push_back(std::move(*runtime));
    viewers.emplace_back(viewer::viewer_spawn(*runtimes.back(), target));
    viewers.back()->shared()->sound_wanted.store(false);
  }
  const auto live_by = Clock::now() + std::chrono::seconds(20);
  for (auto& v : viewers) {
    while (!std::holds_alternative<viewer::LinkLive>(v->shared()->link_state.get()) && Clock::now() < live_by) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    v->send_viewport({{int64_t(width), int64_t(height)}});  // the whole picture, not a smaller encode
  }
  std::this_thread::sleep_for(kDelayWarmUp);
  std::vector<uint64_t> frames_before;
  for (auto& v : viewers) {
    v->shared()->stats.clear_delays();
    frames_before.push_back(v->shared()->stats.get().frames_total);
  }
  const double load_before = load_average();
  const double host_before = host_pid > 0 ? process_cpu_seconds(host_pid) : 0;
  std::this_thread::sleep_for(kDelayMeasure);
  const double host_used = host_pid > 0 ? process_cpu_seconds(host_pid) - host_before : 0;
  struct Seen {
    std::optional<viewer::DelayRecord::Summary> summary;
    viewer::ViewerStats stats;
  };
  std::vector<Seen> seen;
  for (auto& v : viewers) seen.push_back({v->shared()->stats.delay_summary(), v->shared()->stats.get()});
  viewers.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the sessions close before the runtimes go
  runtimes.clear();
  const double seconds = std::chrono::duration<double>(kDelayMeasure).count();
  double worst_median = 0, best_median = 1e9, worst_p99 = 0, mean = 0, max = 0, samples = 0;
  double slowest_fps = 1e9, fps_sum = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    const auto& [summary, stats] = seen[i];
    if (!summary || stats.width != width) {
      state.SkipWithError(("viewer " + std::to_string(i + 1) + " measured no delays at the full size (got " +
                           std::to_string(stats.width) + "x" + std::to_string(stats.height) + ")")
                              .c_str());
      return;
    }
    worst_median = std::max(worst_median, summary->median);
    best_median = std::min(best_median, summary->median);
    worst_p99 = std::max(worst_p99, summary->p99);
    mean += summary->mean / double(seen.size());
    max = std::max(max, summary->max);
    samples += double(summary->count);
    const double fps = double(stats.frames_total - frames_before[i]) / seconds;
    slowest_fps = std::min(slowest_fps, fps);
    fps_sum += fps;
  }
  state.SetIterationTime(worst_median / 1000);
  state.counters["median_ms"] = worst_median;
  state.counters["p99_ms"] = worst_p99;
  state.counters["mean_ms"] = mean;
  state.counters["max_ms"] = max;
  state.counters["samples"] = samples;
  state.counters["fps"] = slowest_fps;
  if (count > 1) {
    state.counters["best_median_ms"] = best_median;
    state.counters["mean_fps"] = fps_sum / double(count);
  }
  state.counters["load1"] = (load_before + load_average()) / 2;
  if (host_pid > 0) state.counters["host_cpu_per_stream"] = host_used / seconds / double(count);
}

}  // namespace quelt::bench
