// The program's own viewer engine on one host for 12 s after a 3 s warm-up:
// each frame's delay from the host's capture stamp to its picture, as the
// benchmark's counters (median, p99, mean, max, samples, fps, load).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "base/runtime.h"
#include "viewer/spawn.h"

namespace quelt::bench {

inline constexpr auto kDelayWarmUp = std::chrono::seconds(3), kDelayMeasure = std::chrono::seconds(12);

inline double load_average() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

// Skips with the reason when no delay was measured at `width`.
inline void measure_viewer_delays(benchmark::State& state, Runtime& runtime, const viewer::Target& target,
                                  uint64_t width, uint64_t height) {
  using Clock = std::chrono::steady_clock;
  std::optional<viewer::Viewer> v(viewer::viewer_spawn(runtime, target));
  auto shared = v->shared();
  shared->sound_wanted.store(false);
  const auto live_by = Clock::now() + std::chrono::seconds(20);
  while (!std::holds_alternative<viewer::LinkLive>(shared->link_state.get()) && Clock::now() < live_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  v->send_viewport({{int64_t(width), int64_t(height)}});  // the whole picture, not a smaller encode
  std::this_thread::sleep_for(kDelayWarmUp);
  shared->stats.clear_delays();
  const uint64_t frames_before = shared->stats.get().frames_total;
  const double load_before = load_average();
  std::this_thread::sleep_for(kDelayMeasure);
  const auto summary = shared->stats.delay_summary();
  const viewer::ViewerStats stats = shared->stats.get();
  v.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the session close before the runtime goes
  if (!summary || stats.width != width) {
    state.SkipWithError(("no delays measured at the full size (got " + std::to_string(stats.width) + "x" +
                         std::to_string(stats.height) + ")")
                            .c_str());
    return;
  }
  state.SetIterationTime(summary->median / 1000);
  state.counters["median_ms"] = summary->median;
  state.counters["p99_ms"] = summary->p99;
  state.counters["mean_ms"] = summary->mean;
  state.counters["max_ms"] = summary->max;
  state.counters["samples"] = double(summary->count);
  state.counters["fps"] =
      double(stats.frames_total - frames_before) / std::chrono::duration<double>(kDelayMeasure).count();
  state.counters["load1"] = (load_before + load_average()) / 2;
}

}  // namespace quelt::bench
