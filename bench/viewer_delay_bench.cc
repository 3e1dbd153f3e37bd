// Capture-to-picture delay of the program's own viewer against a test-mode
// host over loopback, at 1280x720 and 1920x1080 with a 60 fps target: the
// median and p99 of the viewer's per-frame record, from the test display's
// drawing stamp to the BGRA picture, on the direct WebTransport path and
// through a rendezvous service of the run's own over data channels (inside
// a network namespace the run makes, as root), against the same host; and
// four viewers of one display at once on either road, their worst median,
// p99 and frame rate against one viewer alone. Each row gives the host
// process's CPU per stream beside them. The reference, in the same process: one
// frame's stages back to back on one thread (drawing the test page, the
// conversion to I420, OpenH264's encode, its decode, the BGRA conversion),
// with each stage's median as a counter, so that what the whole road adds on
// top (pacing, sending, reassembly, waiting for a turn) shows as the gap.
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "bench/ratio_main.h"
#include "bench/viewer_delays.h"
#include "codec/annexb.h"
#include "codec/h264_decoder.h"
#include "codec/soft_encoder.h"
#include "codec/yuv.h"
#include "testing/free_port.h"
#include "testing/netns.h"
#include "testing/temp_dir.h"
#include "testmode/displays.h"
#include "tests/host/run_program.h"
#include "viewer/decode.h"
#include "viewer/delay_record.h"
#include "viewer/spawn.h"
#if QUELT_BENCH_RENDEZVOUS
#include "rendezvous_fixture.h"
#endif

namespace {

using quelt::bench::Host;

using namespace quelt;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kFps = 60, kBitrate = 8'000'000;

uint64_t width_for(int64_t height) { return height == 1080 ? 1920 : 1280; }

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : viewer::nearest_rank(v, 0.5);
}

// The reference: every stage of one frame on this thread, frame after frame.
void BM_FrameStages(benchmark::State& state) {
  const uint64_t h = static_cast<uint64_t>(state.range(0)), w = width_for(state.range(0));
  auto enc = SoftEncoder::create(w, h, kFps, kBitrate, 1.0);
  auto dec = H264Decoder::create();
  if (!enc.ok() || !dec.ok()) {
    state.SkipWithError("no encoder or decoder");
    return;
  }
  TestCanvas canvas;
  std::vector<uint8_t> y(w * h), u(w * h / 4), v(w * h / 4), bgra(w * h * 4);
  std::vector<double> draw, convert, encode, decode, to_bgra;
  uint64_t counter = 0, slices = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    const CapturedFrame& picture = canvas.draw(0, w, h, ++counter, BenchMode::kAnim, 1000);
    draw.push_back(ms_since(t));
    t = Clock::now();
    yuv_convert_i420(yuv_source(picture), 1, w, h, y.data(), u.data(), v.data(), encoder_threads());
    convert.push_back(ms_since(t));
    t = Clock::now();
    auto unit = (*enc)->encode(picture, counter == 1);  // converts again, as the host does
    encode.push_back(ms_since(t) - convert.back());
    if (!unit.ok() || !*unit) {
      state.SkipWithError("the encoder gave no frame");
      return;
    }
    for (auto nal : annexb_split((*unit)->bytes)) slices += nal_type(nal) == 1 || nal_type(nal) == 5;
    t = Clock::now();
    auto pic = (*dec)->decode_view((*unit)->bytes);
    decode.push_back(ms_since(t));
    if (!pic.ok() || !*pic) {
      state.SkipWithError("the decoder gave no picture");
      return;
    }
    t = Clock::now();
    viewer::i420_to_bgra((*pic)->y, (*pic)->y_stride, (*pic)->u, (*pic)->v, (*pic)->uv_stride, uint32_t(w), uint32_t(h),
                         bgra.data());
    to_bgra.push_back(ms_since(t));
    state.SetIterationTime((draw.back() + convert.back() + encode.back() + decode.back() + to_bgra.back()) / 1000);
  }
  state.counters["draw_ms"] = median_of(draw);
  state.counters["i420_ms"] = median_of(convert);
  state.counters["encode_ms"] = median_of(encode);
  state.counters["decode_ms"] = median_of(decode);
  state.counters["bgra_ms"] = median_of(to_bgra);
  state.counters["slices"] = double(slices) / double(counter);  // per frame: the encoder's parallel parts
  state.counters["load1"] = bench::load_average();
}

// The run's rendezvous service, when this build has one and the namespace
// could be made; the host of each size registers with it.
struct Service {
#if QUELT_BENCH_RENDEZVOUS
  std::unique_ptr<quelt::testing::RendezvousFixture> fixture;
#endif
  std::string fault;
  std::string base() const {
#if QUELT_BENCH_RENDEZVOUS
    return fixture ? fixture->base_url() : "";
#else
    return "";
#endif
  }
  size_t connections() const {
#if QUELT_BENCH_RENDEZVOUS
    return fixture ? fixture->connections().size() : 0;
#else
    return 0;
#endif
  }
  // The public key from the signed `auth` of a host connection made at or
  // after `from`, once it is there.
  std::string host_key(size_t from, std::chrono::milliseconds limit) const {
#if QUELT_BENCH_RENDEZVOUS
    const auto until = Clock::now() + limit;
    while (fixture && Clock::now() < until) {
      const auto conns = fixture->connections();
      for (size_t i = from; i < conns.size(); ++i) {
        const auto& c = conns[i];
        if (!c.auth_ok || c.ended) continue;
        for (const auto& t : c.texts) {
          const auto at = t.find("\"key\":\"");
          if (t.find("\"t\":\"auth\"") != std::string::npos && at != std::string::npos) {
            return t.substr(at + 7, t.find('"', at + 7) - at - 7);
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
#endif
    (void)from;
    (void)limit;
    return "";
  }
};

Service& service() {
  static Service s = [] {
    Service made;
#if QUELT_BENCH_RENDEZVOUS
    if (auto fault = quelt::testing::enter_test_netns()) {
      made.fault = "no network namespace for the rendezvous path: " + *fault;
    } else {
      made.fixture = std::make_unique<quelt::testing::RendezvousFixture>();
    }
#else
    made.fault = "this build has no rendezvous service of its own";
#endif
    return made;
  }();
  return s;
}

// One host per size for both paths, so both are measured against the same one.
Host* host_for(uint64_t w, uint64_t h) {
  static std::map<uint64_t, std::unique_ptr<Host>> hosts;
  auto& slot = hosts[h];
  if (!slot) {
    slot = std::make_unique<Host>();
    const size_t before = service().connections();
    if (!slot->start(w, h, service().base())) {
      slot.reset();
    } else if (!service().base().empty()) {
      slot->remote_key = service().host_key(before, std::chrono::seconds(20));
    }
  }
  return slot.get();
}

// The host directly, or through the rendezvous service once it registered there.
std::optional<viewer::Target> target_of(const Host& host, bool rendezvous) {
  viewer::Target target;
  target.name = target.address = "http://127.0.0.1:" + std::to_string(host.http);
  target.token = host.token;
  if (rendezvous) {
    if (host.remote_key.empty()) return std::nullopt;
    target.address = "remote:" + host.remote_key.substr(0, 12);
    target.rendezvous = viewer::RendezvousTarget{service().base(), host.remote_key};
  }
  return target;
}

// range(0): the height; range(1): 0 direct, 1 through the rendezvous service.
void BM_CaptureToDecoded(benchmark::State& state) {
  const uint64_t h = static_cast<uint64_t>(state.range(0)), w = width_for(state.range(0));
  const bool rendezvous = state.range(1) == 1;
  if (rendezvous && !service().fault.empty()) {
    state.SkipWithError(service().fault.c_str());
    return;
  }
  for (auto _ : state) {
    Host* found = host_for(w, h);
    if (!found) {
      state.SkipWithError("the test host didn't start");
      return;
    }
    auto target = target_of(*found, rendezvous);
    if (!target) {
      state.SkipWithError("the host never registered with the rendezvous service");
      return;
    }
    bench::measure_viewer_delays(state, *target, w, h, 1, found->child->pid());
  }
}

// range(0): the height; range(1): how many viewers watch the display at once,
// each with a runtime of its own; range(2): 0 direct, 1 through the
// rendezvous service; against one alone.
void BM_SeveralViewers(benchmark::State& state) {
  const uint64_t h = static_cast<uint64_t>(state.range(0)), w = width_for(state.range(0));
  const bool rendezvous = state.range(2) == 1;
  if (rendezvous && !service().fault.empty()) {
    state.SkipWithError(service().fault.c_str());
    return;
  }
  for (auto _ : state) {
    Host* found = host_for(w, h);
    if (!found) {
      state.SkipWithError("the test host didn't start");
      return;
    }
    auto target = target_of(*found, rendezvous);
    if (!target) {
      state.SkipWithError("the host never registered with the rendezvous service");
      return;
    }
    bench::measure_viewer_delays(state, *target, w, h, static_cast<size_t>(state.range(1)), found->child->pid());
  }
}

BENCHMARK(BM_FrameStages)->Arg(720)->Arg(1080)->Iterations(240)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureToDecoded)
    ->Args({720, 0})
    ->Args({720, 1})
    ->Args({1080, 0})
    ->Args({1080, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeveralViewers)
    ->Args({720, 4, 0})
    ->Args({720, 4, 1})
    ->Args({1080, 4, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return quelt::bench::run_with_ratios(
      argc, argv,
      {{"BM_CaptureToDecoded/720/0/iterations:1/manual_time", "BM_FrameStages/720/iterations:240/manual_time"},
       {"BM_CaptureToDecoded/1080/0/iterations:1/manual_time", "BM_FrameStages/1080/iterations:240/manual_time"},
       // The rendezvous path's median against the direct one's.
       {"BM_CaptureToDecoded/720/1/iterations:1/manual_time", "BM_CaptureToDecoded/720/0/iterations:1/manual_time"},
       {"BM_CaptureToDecoded/1080/1/iterations:1/manual_time", "BM_CaptureToDecoded/1080/0/iterations:1/manual_time"},
       // The worst of four viewers against one alone.
       {"BM_SeveralViewers/720/4/0/iterations:1/manual_time", "BM_CaptureToDecoded/720/0/iterations:1/manual_time"},
       {"BM_SeveralViewers/1080/4/0/iterations:1/manual_time", "BM_CaptureToDecoded/1080/0/iterations:1/manual_time"},
       // Four viewers through the rendezvous service against four direct.
       {"BM_SeveralViewers/720/4/1/iterations:1/manual_time", "BM_SeveralViewers/720/4/0/iterations:1/manual_time"}});
}
