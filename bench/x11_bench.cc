// X11 capture costs on an Xvfb server of the benchmark's own: a 1080p copy
// through MIT-SHM beside a memcpy of the same bytes, a small damaged area
// beside a full-frame change, and the CPU an idle desktop costs the capture
// thread over 10 seconds.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "bench/ratio_main.h"
#include "bench/thread_cpu.h"
#include "capture/capture_thread.h"
#include "desktop/desktop.h"
#include "desktop/screen.h"
#include "testing/x_client.h"
#include "testing/xvfb.h"

namespace {

using namespace quelt;
using namespace std::chrono_literals;
constexpr uint64_t kW = 1920, kH = 1080;

testing::Xvfb* g_x = nullptr;

std::unique_ptr<ScreenSession> open_session(benchmark::State& state) {
  auto s = x11_screen_open(g_x->display(), "screen");
  if (!s.ok()) {
    state.SkipWithError(s.message().c_str());
    return nullptr;
  }
  (void)(*s)->acquire(0ms);
  (void)(*s)->copy_whole();
  return std::move(*s);
}

void BM_ShmCapture1080p(benchmark::State& state) {
  auto s = open_session(state);
  if (!s) return;
  for (auto _ : state) {
    if (!s->copy_whole().ok()) state.SkipWithError("copy failed");
    benchmark::DoNotOptimize(s->image().data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kW * kH * 4));
}

void BM_Memcpy1080pReference(benchmark::State& state) {
  std::vector<uint8_t> a(kW * kH * 4, 1), b(kW * kH * 4);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kW * kH * 4));
}

// One change drawn by a client, its damage fetched and the changed pixels copied.
void damage_cycle(benchmark::State& state, uint16_t w, uint16_t h) {
  auto s = open_session(state);
  if (!s) return;
  testing::XClient client(g_x->display());
  auto win = client.window(0, 0, kW, kH, 0);
  uint32_t colour = 1;
  for (auto _ : state) {
    client.fill(win, 100, 100, w, h, colour++ & 0xffffff);
    ScreenSession::Acquired a;
    while (!a.new_image) a = *s->acquire(100ms);
    auto r = a.rects && capture_copy_is_partial(*a.rects, kW, kH) ? s->copy_rects(*a.rects) : s->copy_whole();
    if (!r.ok()) state.SkipWithError("copy failed");
  }
}

void BM_DamageSmallArea(benchmark::State& state) { damage_cycle(state, 64, 64); }
void BM_DamageFullFrameReference(benchmark::State& state) { damage_cycle(state, kW - 100, kH - 100); }

// CPU seconds the X server has used so far (user + system).
double server_cpu() { return quelt::bench::process_cpu_seconds(g_x->pid()); }

// The capture thread on a still desktop for 10 seconds: process CPU time over wall time.
void idle_cpu(benchmark::State& state, bool pointer_in_video) {
  for (auto _ : state) {
    auto platform = x11_capture_platform(g_x->display());
    CaptureThreadArgs a;
    a.output = "screen";
    a.slot = std::make_shared<DisplaySlot>("screen", 0);
    a.mailbox = FrameMailbox::make();
    auto globals = std::make_shared<VideoGlobals>();
    globals->pointer_in_video = pointer_in_video;
    DamageMap damage;
    a.globals = globals;
    a.damage = &damage;
    a.open = x11_screen_opener(g_x->display());
    a.stop = std::make_shared<std::atomic<bool>>(false);
    std::thread t(video_capture_thread, a);
    std::this_thread::sleep_for(1s);  // past the first picture
    rusage r0{}, r1{};
    getrusage(RUSAGE_SELF, &r0);
    const double x0 = server_cpu();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10s);
    getrusage(RUSAGE_SELF, &r1);
    const double x1 = server_cpu();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto secs = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
    const double cpu = secs(r1.ru_utime) - secs(r0.ru_utime) + secs(r1.ru_stime) - secs(r0.ru_stime);
    *a.stop = true;
    t.join();
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    state.counters["x_server_cpu_percent"] = 100.0 * (x1 - x0) / wall;
  }
}

void BM_IdleDesktopCpu(benchmark::State& state) { idle_cpu(state, false); }
void BM_IdleDesktopCpuPointerInVideo(benchmark::State& state) { idle_cpu(state, true); }

BENCHMARK(BM_ShmCapture1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy1080pReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DamageSmallArea)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DamageFullFrameReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleDesktopCpu)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleDesktopCpuPointerInVideo)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  quelt::testing::Xvfb x("1920x1080x24");
  if (!x.ok()) {
    std::fprintf(stderr, "bench_x11: no X server: %s\n", x.reason().c_str());
    return 0;
  }
  g_x = &x;
  return quelt::bench::run_with_ratios(
      argc, argv,
      {{"BM_ShmCapture1080p", "BM_Memcpy1080pReference"}, {"BM_DamageSmallArea", "BM_DamageFullFrameReference"}});
}
