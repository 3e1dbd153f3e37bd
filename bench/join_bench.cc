// Joining a host over loopback with our own client: from the hello being
// sent to the first decoded frame of display 0 (welcome, first viewport,
// capture hold, key frame, reassembly, OpenH264), against the hello to the
// welcome alone in the same run. Each iteration is a new session of a host
// wired as its start wires it (test displays at 60 fps, 640x360).
// Median and p99 as counters; the ratio line compares mean times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <memory>

#include <spdlog/spdlog.h>

#include "bench/ratio_main.h"
#include "rate/bitrate.h"
#include "session/host_video.h"
#include "session/media_video.h"
#include "session/session_testing.h"
#include "testmode/test_encoder.h"
#include "viewer/assembler.h"
#include "viewer/decode.h"

namespace {

namespace asio = boost::asio;
using namespace quelt;
using namespace quelt::session;
using Clock = std::chrono::steady_clock;

struct Host {
  rate::BitrateControl bitrate{8'000'000, [] { return rate::Clock::now(); }, false};
  std::shared_ptr<TestDisplays> displays;
  std::unique_ptr<testing::SessionHarness> h;
  Host() {
    ::setenv("QUELT_TEST_SIZE", "640x360", 1);
    SessionTimings t;
    t.video_fallback = std::chrono::seconds(60);  // video starts with the viewport
    h = std::make_unique<testing::SessionHarness>(
        t, 4, [this](const std::shared_ptr<SessionShared>& shared) { return media_video(shared, bitrate); },
        [this](SessionServices& s) {
          displays = testmode_start_pattern(s.frames, 60, 4'000'000);
          (void)displays->open_capture(CaptureTarget::single(0));
          s.video = displays;
          s.host_messages = Broadcast<messages::ServerMsg>::make(64);
          host_video_wire(s, nullptr, nullptr);
        });
  }
};

std::unique_ptr<Host> g_host;
Host& host() {
  if (!g_host) g_host = std::make_unique<Host>();
  return *g_host;
}

// Seconds from the hello to the welcome (`video` false) or to the first decoded frame; negative on failure.
wt::Task<double> join_once(testing::SessionHarness& h, bool video) {
  auto s = co_await wt::connect(h.io(), h.client());
  if (!s) co_return -1.0;
  const auto start = Clock::now();
  auto c = co_await testing::open_control(*s, testing::kOwnerToken);
  if (!c) co_return -1.0;
  auto w = co_await testing::until<messages::server::Welcome>(*c);
  if (!w) co_return -1.0;
  if (!video) {
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    s->close(0, "done");
    co_return t;
  }
  if (auto sent = co_await testing::send(*c, R"({"t":"viewport","streams":[[640,360]]})"); !sent) {
    std::fprintf(stderr, "viewport: %s\n", sent.message().c_str());
    co_return -1.0;
  }
  viewer::FrameAssembler assembler(viewer::Clock::now());
  viewer::DecoderSlot slot;
  for (;;) {
    auto d = co_await s->recv_datagram();
    if (!d) {
      std::fprintf(stderr, "datagram: %s\n", d.message().c_str());
      co_return -1.0;
    }
    auto head = proto_fragment_header_read(*d);
    if (!head || head->stream != 0) continue;
    assembler.push_fragment(*head, *d, viewer::Clock::now());
    for (auto& f : assembler.take_delivered()) {
      if (!slot.decode(f).picture) continue;
      const double t = std::chrono::duration<double>(Clock::now() - start).count();
      s->close(0, "done");
      co_return t;
    }
  }
}

void run(benchmark::State& state, bool video) {
  auto& hh = *host().h;
  std::vector<double> times;
  for (auto _ : state) {
    const double t = asio::co_spawn(hh.io(), join_once(hh, video), asio::use_future).get();
    if (t < 0) {
      state.SkipWithError("the join failed");
      break;
    }
    state.SetIterationTime(t);
    times.push_back(t);
  }
  std::sort(times.begin(), times.end());
  if (times.empty()) return;
  state.counters["median_ms"] = times[times.size() / 2] * 1e3;
  state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)] * 1e3;
}

void BM_JoinToFirstFrame(benchmark::State& state) { run(state, true); }
void BM_JoinToWelcome(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_JoinToWelcome)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_JoinToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(std::getenv("QUELT_BENCH_LOG") ? spdlog::level::info : spdlog::level::warn);
  int rc = quelt::bench::run_with_ratios(argc, argv, {{"BM_JoinToFirstFrame/iterations:30/manual_time",
                                                       "BM_JoinToWelcome/iterations:30/manual_time"}});
  g_host.reset();
  video_host_publish(nullptr);
  return rc;
}
