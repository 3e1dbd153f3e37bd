// Input injection through XTEST on an Xvfb server of the benchmark's own:
// events per second through the injector beside the core WarpPointer request
// (the server's own pointer move, no synthetic device), and the time from an
// injector call to the event a client receives (median, p99) beside one
// plain round trip to the server.
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/ratio_main.h"
#include "desktop/x11_input.h"
#include "input/x11_injector.h"
#include "testing/x_client.h"
#include "testing/xvfb.h"

namespace {

using namespace quelt;
using Clock = std::chrono::steady_clock;

testing::Xvfb* g_x = nullptr;

std::unique_ptr<X11Injector> make_injector(benchmark::State& state) {
  auto sink = x11_input_open(g_x->display());
  if (!sink.ok()) {
    state.SkipWithError(sink.message().c_str());
    return nullptr;
  }
  return std::make_unique<X11Injector>(std::move(*sink), 0, [](uint32_t) {
    return std::optional<ScreenRect>(ScreenRect{0, 0, 1920, 1080});
  });
}

// A window over the screen that hears pointer motion and button presses.
struct Listener {
  testing::XClient x{g_x->display()};
  xcb_window_t w = 0;
  Listener() {
    w = x.window(0, 0, 1920, 1080, 0);
    const uint32_t mask = XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_BUTTON_PRESS;
    xcb_change_window_attributes(x.c(), w, XCB_CW_EVENT_MASK, &mask);
    x.sync();
  }
  ~Listener() {
    xcb_destroy_window(x.c(), w);
    x.sync();
  }
  // Waits for a motion event at (px, py).
  void wait_motion(int16_t px, int16_t py) {
    while (xcb_generic_event_t* ev = xcb_wait_for_event(x.c())) {
      const bool hit = (ev->response_type & 0x7f) == XCB_MOTION_NOTIFY &&
                       reinterpret_cast<xcb_motion_notify_event_t*>(ev)->root_x == px &&
                       reinterpret_cast<xcb_motion_notify_event_t*>(ev)->root_y == py;
      std::free(ev);
      if (hit) return;
    }
  }
};

void BM_InjectedMoves(benchmark::State& state) {
  auto inj = make_injector(state);
  if (!inj) return;
  float f = 0;
  for (auto _ : state) {
    inj->handle_event(MouseMove{f, f, 0});
    f = f >= 1.0f ? 0.0f : f + 0.001f;
  }
  inj->release_all();  // waits until the server has handled them all
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_WarpPointerReference(benchmark::State& state) {
  testing::XClient x(g_x->display());
  int16_t v = 0;
  for (auto _ : state) {
    xcb_warp_pointer(x.c(), XCB_NONE, x.root(), 0, 0, 0, 0, v, v);
    xcb_flush(x.c());
    v = static_cast<int16_t>((v + 1) % 1000);
  }
  x.sync();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_InjectedClicks(benchmark::State& state) {
  auto inj = make_injector(state);
  if (!inj) return;
  for (auto _ : state) {
    inj->handle_event(MouseDown{0});
    inj->handle_event(MouseUp{0});
  }
  inj->release_all();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 2));
}

void report(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_MoveToClientEvent(benchmark::State& state) {
  auto inj = make_injector(state);
  if (!inj) return;
  Listener l;
  std::vector<double> us;
  int i = 0;
  for (auto _ : state) {
    const int16_t px = static_cast<int16_t>(100 + (i % 2)), py = 200;  // alternate so every move is a change
    const auto t0 = Clock::now();
    inj->handle_event(MouseMove{px / 1919.0f, py / 1079.0f, 0});
    l.wait_motion(px, py);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    ++i;
  }
  report(state, us);
}

void BM_RoundTripReference(benchmark::State& state) {
  testing::XClient x(g_x->display());
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    x.sync();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  report(state, us);
}

BENCHMARK(BM_InjectedMoves)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WarpPointerReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InjectedClicks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MoveToClientEvent)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTripReference)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  quelt::testing::Xvfb x("1920x1080x24");
  if (!x.ok()) {
    std::fprintf(stderr, "bench_x11_input: no X server: %s\n", x.reason().c_str());
    return 0;
  }
  g_x = &x;
  return quelt::bench::run_with_ratios(
      argc, argv,
      {{"BM_InjectedMoves", "BM_WarpPointerReference"},
       {"BM_MoveToClientEvent/iterations:2000", "BM_RoundTripReference/iterations:2000"}});
}
