// The real X11 desktop from capture to the viewer's picture: a host on the
// desktop path of an Xvfb of the run's own (MIT-SHM capture, damage, the
// cursor, then the same encoder, session and viewer engine as every host),
// while this process puts the animated test page on the screen at 60 fps;
// the program's own viewer on loopback records each frame's delay from the
// host's capture stamp to its BGRA picture (median, p99). The twin, in the
// same run: a test-mode host drawing the same page at the same size and
// rate through the same road, so the gap is what the X11 capture adds.
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "bench/ratio_main.h"
#include "bench/viewer_delays.h"
#include "testing/x_client.h"
#include "testing/xvfb.h"
#include "testmode/displays.h"
#include "tests/viewer/desktop_host.h"
#include "viewer/spawn.h"

namespace {

using namespace quelt;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kW = 1280, kH = 720;

quelt::testing::Xvfb* g_x = nullptr;

// The animated test page put on a window over the whole screen, frame after
// frame at 60 fps, in strips small enough for one request each.
class Animator {
 public:
  Animator() {
    for (uint64_t i = 0; i < 30; ++i) frames_.push_back(testmode_draw_frame(0, kW, kH, i + 1, BenchMode::kAnim, 1000));
    w_ = x_.window(0, 0, kW, kH, 0);
    gc_ = xcb_generate_id(x_.c());
    xcb_create_gc(x_.c(), gc_, w_, 0, nullptr);
    x_.sync();
    thread_ = std::thread([this] { run(); });
  }
  ~Animator() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    constexpr uint64_t kRows = 16;
    auto next = Clock::now();
    for (size_t n = 0; !stop_; ++n) {
      const CapturedFrame& f = frames_[n % frames_.size()];
      for (uint64_t y = 0; y < kH; y += kRows) {
        const uint64_t rows = std::min(kRows, kH - y);
        xcb_put_image(x_.c(), XCB_IMAGE_FORMAT_Z_PIXMAP, w_, gc_, uint16_t(kW), uint16_t(rows), 0, int16_t(y), 0, 24,
                      uint32_t(rows * f.stride), f.pixels.data() + y * f.stride);
      }
      x_.sync();
      next += std::chrono::microseconds(16'667);
      std::this_thread::sleep_until(next);
    }
  }
  quelt::testing::XClient x_{g_x->display()};
  std::vector<CapturedFrame> frames_;
  xcb_window_t w_ = 0;
  xcb_gcontext_t gc_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The viewer on `address`; the delays as counters.
void measure(benchmark::State& state, const std::string& address, const std::string& token) {
  viewer::Target target;
  target.name = target.address = address;
  target.token = token;
  bench::measure_viewer_delays(state, target, kW, kH);
}

void BM_X11CaptureToPicture(benchmark::State& state) {
  for (auto _ : state) {
    Animator animator;
    quelt::testing::DesktopHost host(g_x->display());
    if (!host.start()) return state.SkipWithError(("the desktop host didn't start: " + host.log()).c_str());
    measure(state, host.address(), quelt::testing::DesktopHost::kToken);
    host.stop();
  }
}

void BM_TestModeCaptureToPicture(benchmark::State& state) {
  for (auto _ : state) {
    bench::Host host;
    if (!host.start(kW, kH, "")) return state.SkipWithError("the test host didn't start");
    measure(state, "http://127.0.0.1:" + std::to_string(host.http), host.token);
  }
}

BENCHMARK(BM_X11CaptureToPicture)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestModeCaptureToPicture)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  quelt::testing::TempDir home;
  quelt::bench::use_own_home(home.path());
  quelt::testing::Xvfb x(std::to_string(kW) + "x" + std::to_string(kH) + "x24");
  if (!x.ok()) {
    std::fprintf(stderr, "bench_x11_picture: no X server: %s\n", x.reason().c_str());
    return 0;
  }
  g_x = &x;
  return quelt::bench::run_with_ratios(
      argc, argv,
      {{"BM_X11CaptureToPicture/iterations:1/manual_time", "BM_TestModeCaptureToPicture/iterations:1/manual_time"}});
}
