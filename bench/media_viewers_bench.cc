// One display's frames to eight viewers at once against one viewer alone, in
// the same process over loopback: the real session task and video sending,
// our own clients reassembling and acknowledging the frames, each on a thread
// of its own so that receiving never slows the host. Measured per frame
// delivered to one viewer: the CPU time of the host's threads alone (the
// viewers' threads and the publishing thread left out), so that a ratio near
// 1 means the cost grows linearly with the viewers.
//
// Whether a viewer falls behind: `behind` is the most frames any viewer
// lacked when the round ended (0: every viewer had every frame), and
// `late_p99_ms` the worst viewer's 99th percentile from publication to the
// whole frame in its hands, beside `best_p99_ms` of the best viewer.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include <spdlog/spdlog.h>

#include "base/clock.h"
#include "base/thread_name.h"
#include "bench/bench_viewer.h"
#include "bench/ratio_main.h"
#include "bench/thread_cpu.h"
#include "rate/bitrate.h"
#include "session/media_video.h"
#include "session/session_testing.h"
#include "session/shared.h"
#include "video/video_services.h"

namespace {

using namespace quelt;
using namespace quelt::session;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quelt::bench::BenchViewer;
using quelt::bench::quantile;
using testing::SessionHarness;

// When each viewer held each whole frame, by the frame's timestamp.
struct Arrivals {
  std::mutex mu;
  std::map<uint64_t, Clock::time_point> at;
};

void BM_ViewersOfOneDisplay(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  const auto viewers = static_cast<size_t>(state.range(0));
  // Threads take their creator's name: the host's runtime is "quelt-host".
  const pid_t me = ::gettid();
  set_thread_name("quelt-host");
  rate::BitrateControl bitrate{8'000'000, [] { return rate::Clock::now(); }, false};
  std::mutex mu;
  // Weak: a session's state must not outlive the harness's runtime.
  std::vector<std::weak_ptr<SessionShared>> shareds;
  SessionHarness h({}, 4, [&](const std::shared_ptr<SessionShared>& shared) {
    shared->video_state.store(2);  // capture held, as the viewport would
    std::lock_guard lock(mu);
    shareds.push_back(shared);
    return media_video(shared, bitrate, shared->services->video_services);
  });
  // After the harness: the viewers close their sessions while its runtime runs.
  std::vector<std::unique_ptr<BenchViewer>> vs;
  std::vector<std::unique_ptr<Arrivals>> arrivals;
  for (size_t i = 0; i < viewers; ++i) {
    auto& a = *arrivals.emplace_back(std::make_unique<Arrivals>());
    auto& v = *vs.emplace_back(std::make_unique<BenchViewer>());
    v.on_whole = [&a](uint64_t timestamp) {
      const auto now = Clock::now();
      std::lock_guard lock(a.mu);
      a.at.emplace(timestamp, now);
    };
    if (!v.join(h)) {
      state.SkipWithError("a viewer couldn't join");
      return;
    }
  }
  const bool all_in = SessionHarness::wait_until([&] {
    std::lock_guard lock(mu);
    size_t n = 0;
    for (auto& w : shareds) {
      auto s = w.lock();
      n += s && s->admitted.load() ? 1 : 0;
    }
    return n == viewers;
  });
  if (!all_in) {
    state.SkipWithError("not every viewer was admitted");
    return;
  }
  // A 1080p stream's frames: a 60 KB key frame, then 20 KB ones, at 60 fps.
  std::mt19937 rng(5);
  auto bytes = [&](size_t size) {
    std::vector<uint8_t> b(size);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
  };
  const std::vector<uint8_t> key = bytes(60'000), delta = bytes(20'000);
  constexpr uint64_t kPerRound = 60;
  uint64_t behind = 0;
  double host_cpu = 0, viewer_cpu = 0;
  uint64_t delivered_all = 0;
  std::vector<std::vector<double>> late(viewers);  // by viewer, ms
  for (auto _ : state) {
    std::vector<uint64_t> before;
    for (auto& v : vs) before.push_back(v->whole());
    auto got = [&](size_t i) { return vs[i]->whole() - before[i]; };
    std::map<uint64_t, Clock::time_point> published;
    const auto threads0 = bench::threads_cpu();
    auto deadline = Clock::now();
    for (uint64_t i = 0; i < kPerRound; ++i) {
      auto f = std::make_shared<EncodedFrame>();
      f->data = i == 0 ? key : delta;
      f->keyframe = i == 0;
      f->timestamp_us = process_uptime_us();
      published.emplace(f->timestamp_us, Clock::now());
      h.frames().send(EncodedFramePtr(std::move(f)));
      deadline += std::chrono::microseconds(1'000'000 / 60);
      std::this_thread::sleep_until(deadline);
    }
    SessionHarness::wait_until(
        [&] {
          for (size_t i = 0; i < vs.size(); ++i) {
            if (got(i) < kPerRound) return false;
          }
          return true;
        },
        3s);
    const auto threads1 = bench::threads_cpu();
    const double cpu = bench::threads_cpu_between(
        threads0, threads1, [&](pid_t tid, const std::string& name) { return tid != me && name != "quelt-viewer"; });
    viewer_cpu += bench::threads_cpu_between(threads0, threads1,
                                             [](pid_t, const std::string& name) { return name == "quelt-viewer"; });
    uint64_t delivered = 0;
    for (size_t i = 0; i < vs.size(); ++i) {
      const uint64_t n = std::min<uint64_t>(got(i), kPerRound);
      behind = std::max(behind, kPerRound - n);
      delivered += n;
      std::lock_guard lock(arrivals[i]->mu);
      for (const auto& [ts, at] : published) {
        auto it = arrivals[i]->at.find(ts);
        if (it != arrivals[i]->at.end())
          late[i].push_back(std::chrono::duration<double, std::milli>(it->second - at).count());
      }
      arrivals[i]->at.clear();
    }
    host_cpu += cpu;
    delivered_all += delivered;
    state.SetIterationTime(delivered ? cpu / static_cast<double>(delivered) : 1.0);
  }
  double worst = 0, best = 1e9;
  for (auto& l : late) {
    const double p99 = quantile(l, 0.99);
    worst = std::max(worst, p99);
    best = std::min(best, p99);
  }
  state.counters["behind"] = static_cast<double>(behind);
  state.counters["late_p99_ms"] = worst;
  state.counters["best_p99_ms"] = best;
  const double frames = static_cast<double>(std::max<uint64_t>(delivered_all, 1));
  state.counters["host_us_frame"] = host_cpu / frames * 1e6;
  state.counters["viewer_us_frame"] = viewer_cpu / frames * 1e6;
  vs.clear();
  SessionHarness::wait_until([&] { return web_sessions_running() == 0; });
}
BENCHMARK(BM_ViewersOfOneDisplay)->Arg(1)->Arg(8)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return quelt::bench::run_with_ratios(
      argc, argv,
      {{"BM_ViewersOfOneDisplay/8/iterations:3/manual_time", "BM_ViewersOfOneDisplay/1/iterations:3/manual_time"}});
}
