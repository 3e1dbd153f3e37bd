// The program's own viewer against a test-mode host (the animated page at
// 1280x720, 60 fps) over a lossy road of the run's own: a UDP relay that
// holds every packet 15 ms each way (a 30 ms round trip) and drops 2 % of
// them in each direction. Two figures, each against the same road without
// the fault in the same run:
// - steady loss: 12 s of frames, capture-to-picture median and p99 and the
//   pictures a second, against the road with the delay alone;
// - a lost keyframe: a viewer joins, and once its welcome is in the relay
//   drops the host's large packets for 150 ms (the join's keyframe and the
//   frames after it); the time from the viewer's start to its first picture,
//   against the same join with nothing more dropped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/runtime.h"
#include "bench/bench_host.h"
#include "bench/http_conn.h"
#include "bench/ratio_main.h"
#include "bench/viewer_delays.h"
#include "testing/lossy_link.h"
#include "viewer/spawn.h"

namespace {

using namespace quelt;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kW = 1280, kH = 720;
constexpr double kLoss = 0.02;
constexpr auto kOneWay = std::chrono::milliseconds(15), kLostFor = std::chrono::milliseconds(150);

// One host and its lossy road for the whole run.
struct Road {
  bench::Host host;
  std::unique_ptr<quelt::testing::LossyLink> link;
  std::unique_ptr<quelt::testing::ConfigFront> front;
  std::string fault;

  Road() {
    if (!host.start(kW, kH, "")) {
      fault = "the test host didn't start";
      return;
    }
    const auto config = bench::HttpConn(host.http).request("GET", "/config.json");
    link = std::make_unique<quelt::testing::LossyLink>(host.wt, kOneWay);
    front = std::make_unique<quelt::testing::ConfigFront>(config.body, link->port());
    if (config.status != 200 || !link->ok() || !front->ok()) fault = "the lossy road couldn't be set up";
  }
  viewer::Target target() const {
    viewer::Target t;
    t.name = t.address = "http://127.0.0.1:" + std::to_string(front->port());
    t.token = host.token;
    return t;
  }
};

Road& road() {
  static Road r;
  return r;
}

// range(0): the share dropped, in thousandths.
void BM_SteadyLoss(benchmark::State& state) {
  Road& r = road();
  if (!r.fault.empty()) return state.SkipWithError(r.fault.c_str());
  const double loss = double(state.range(0)) / 1000;
  for (auto _ : state) {
    r.link->set_loss(loss);
    const uint64_t dropped = r.link->dropped(), relayed = r.link->relayed();
    bench::measure_viewer_delays(state, r.target(), kW, kH);
    r.link->set_loss(0);
    const double handled = double(r.link->dropped() - dropped + r.link->relayed() - relayed);
    state.counters["dropped_share"] = handled > 0 ? double(r.link->dropped() - dropped) / handled : 0;
  }
}

// range(0): 1 when the relay drops the host's large packets for 150 ms from
// the first one after the welcome on (the joining viewer's keyframe and what
// follows it), 0 for the same join on the same road with nothing more
// dropped. The time is from the viewer's start to its first picture, the
// viewport sent once the welcome is in; a join with no picture within 20 s
// is counted apart.
void BM_LostKeyframe(benchmark::State& state) {
  Road& r = road();
  if (!r.fault.empty()) return state.SkipWithError(r.fault.c_str());
  const bool lose = state.range(0) == 1;
  std::vector<double> times;
  uint64_t keyframes = 0, without_picture = 0;
  for (auto _ : state) {
    auto runtime = Runtime::build(2);
    if (!runtime) return state.SkipWithError("no runtime");
    r.link->set_loss(kLoss);
    const uint64_t dropped_before = r.link->dropped_large();
    const auto started = Clock::now();
    std::optional<viewer::Viewer> v(viewer::viewer_spawn(**runtime, r.target()));
    v->shared()->sound_wanted.store(false);
    bool asked = false;
    while (!v->shared()->frames.get(0) && Clock::now() < started + std::chrono::seconds(20)) {
      // As the app asks once the welcome is in: the picture at the size it shows.
      if (!asked && std::holds_alternative<viewer::LinkLive>(v->shared()->link_state.get())) {
        v->send_viewport({{int64_t(kW), int64_t(kH)}});
        asked = true;
        // Armed once the welcome is in: before it, the host's first large
        // packets are the handshake's, and losing those times the
        // handshake's retry (a second) instead of the keyframe's recovery.
        if (lose) r.link->drop_next_large_for(kLostFor);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    const bool got = v->shared()->frames.get(0) != nullptr;
    keyframes += v->shared()->stats.get().keyframes_total;
    v.reset();
    r.link->set_loss(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the session close before the runtime goes
    if (!got && r.host.child->exited()) return state.SkipWithError("the test host ended");
    if (lose && r.link->dropped_large() == dropped_before) return state.SkipWithError("the relay dropped no frame");
    // A join that shows nothing costs its viewer the whole wait; the median
    // and the largest time are of the joins that showed a picture.
    state.SetIterationTime(ms / 1000);
    if (!got) {
      ++without_picture;
      continue;
    }
    times.push_back(ms);
  }
  state.counters["without_picture"] = double(without_picture);
  if (times.empty()) return state.SkipWithError("no join showed a picture within 20 s");
  std::sort(times.begin(), times.end());
  state.counters["median_ms"] = times[times.size() / 2];
  state.counters["max_ms"] = times.back();
  state.counters["keyframes"] = double(keyframes) / double(times.size() + without_picture);
}

BENCHMARK(BM_SteadyLoss)->Arg(0)->Arg(20)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LostKeyframe)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return quelt::bench::run_with_ratios(
      argc, argv,
      {{"BM_SteadyLoss/20/iterations:1/manual_time", "BM_SteadyLoss/0/iterations:1/manual_time"},
       {"BM_LostKeyframe/1/iterations:5/manual_time", "BM_LostKeyframe/0/iterations:5/manual_time"}});
}
