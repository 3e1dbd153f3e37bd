// The remote screen's drawing of a 1080p stream: each access unit decoded to
// a picture as the viewer's decoder slot does, then painted by the screen's
// own paint code into a shown 1920x1080 window and a half-size one on an
// Xvfb of the run's own (xcb). Reported: the draw time of a frame against
// the decode time of the same frame, from the same iterations. Beside it, the
// app's own remote view in a 1920x1080 window against a test-mode host
// drawing its animated page at 60 fps for 10 s: the pictures painted against
// the pictures the engine decoded, so a draw that falls behind shows as
// pictures never painted. Glass to glass through the app at 720p: the stamp
// the test host draws into each picture, on the host's clock, to the moment
// the view has painted that picture, against the same viewer's own delay to
// the decoded picture over the same frames. Last, the app's memory: resident before a view
// opens, with it live, and after its End, beside the goal for what End
// gives back; the private part apart, since a first view also reads in the
// code of the libraries it is the first to use (shared and clean, the
// kernel's to drop), which a later view finds there.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/executor.h"
#include "app/qt/heap.h"
#include "app/qt/remote_paint.h"
#include "app/qt/remote_screen.h"
#include "app/qt/remote_view.h"
#include "app/qt/remote_views.h"
#include "app/qt/ui_executor.h"
#include "app/remote/layout.h"
#include "app/remote/remote_view.h"
#include "base/runtime.h"
#include "bench/anim_stream.h"
#include "bench/bench_host.h"
#include "bench/ratio_main.h"
#include "codec/h264_decoder.h"
#include "testing/xvfb.h"
#include "testmode/displays.h"
#include "viewer/decode.h"
#include "viewer/shared.h"
#include "viewer/spawn.h"

namespace {

using namespace quelt;
using Clock = std::chrono::steady_clock;
constexpr uint32_t kW = bench::kAnimWidth, kH = bench::kAnimHeight;

const std::vector<std::vector<uint8_t>>& units() { return bench::anim_1080p_units(); }

// The screen's content and nothing else, over the engine's shared state.
class Screen final : public QWidget {
 public:
  explicit Screen(viewer::ViewerShared& shared) : shared_(shared) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
  }
  uint64_t painted_id() const {
    auto it = frames_.held().find(0);
    return it == frames_.held().end() || !it->second ? 0 : it->second->id;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const auto rects = app::remote::display_layout(shared_.host.displays(),
                                                   {0, 0, static_cast<float>(width()), static_cast<float>(height())});
    app::qt::paint_remote_content(painter, rects, shared_, frames_, patches_);
  }

 private:
  viewer::ViewerShared& shared_;
  app::qt::FrameCache frames_;
  app::qt::PatchCache patches_;
};

std::map<std::string, std::pair<std::chrono::duration<double>, std::chrono::duration<double>>>& times();

void BM_DecodeAndDraw(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto dec = H264Decoder::create();
  if (!dec.ok() || units().empty()) {
    state.SkipWithError("no decoder or no stream");
    return;
  }
  auto shared = std::make_shared<viewer::ViewerShared>();
  shared->host.set_displays({viewer::RemoteDisplay{0, kW, kH, 0, 0, 0, 0}}, std::vector<messages::DisplayEntry>(1));
  Screen screen(*shared);
  screen.resize(w, h);
  screen.show();
  QApplication::processEvents();
  viewer::PicturePool pool;
  std::chrono::duration<double> decode{0}, draw{0};
  size_t i = 0, pictures = 0, missed = 0;
  for (auto _ : state) {
    const auto& unit = units()[i++ % units().size()];
    const auto t0 = Clock::now();
    auto pic = viewer::h264_decode(**dec, ByteView(unit.data(), unit.size()), &pool);
    const auto t1 = Clock::now();
    if (!pic.ok() || !*pic) continue;
    shared->frames.set(0, **pic);
    screen.repaint();  // painted and flushed to the X server now
    const auto t2 = Clock::now();
    decode += t1 - t0;
    draw += t2 - t1;
    ++pictures;
    if (screen.painted_id() != (**pic)->id) ++missed;
  }
  state.counters["pictures"] = double(pictures);
  state.counters["not_painted"] = double(missed);
  // The last run of each size stands: the earlier ones only found its count.
  if (pictures > 0) times()[std::to_string(w) + "x" + std::to_string(h)] = {draw / pictures, decode / pictures};
}

std::map<std::string, std::pair<std::chrono::duration<double>, std::chrono::duration<double>>>& times() {
  static std::map<std::string, std::pair<std::chrono::duration<double>, std::chrono::duration<double>>> all;
  return all;
}

void pump_for(std::chrono::milliseconds d) {
  const auto end = Clock::now() + d;
  while (Clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

viewer::Target target_of(const bench::Host& host) {
  viewer::Target target;
  target.name = target.address = "http://127.0.0.1:" + std::to_string(host.http);
  target.token = host.token;
  return target;
}

// The picture the screen last painted for display 0, when it is `width` wide.
viewer::PictureRef painted_at(const app::qt::RemoteScreen* screen, uint64_t width) {
  if (screen == nullptr) return nullptr;
  auto held = screen->frames().held().find(0);
  return held != screen->frames().held().end() && held->second && held->second->width == width ? held->second : nullptr;
}

// Pumps until the screen has painted a picture `width` wide, for up to 30 s.
bool await_painted(const app::qt::RemoteScreen* screen, uint64_t width) {
  const auto live_by = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < live_by && !painted_at(screen, width)) pump_for(std::chrono::milliseconds(20));
  return painted_at(screen, width) != nullptr;
}

void BM_AppViewLive60(benchmark::State& state) {
  for (auto _ : state) {
    bench::Host host;
    if (!host.start(kW, kH, "")) {
      state.SkipWithError("the test host didn't start");
      return;
    }
    auto runtime = Runtime::build(2);
    if (!runtime) {
      state.SkipWithError("no runtime");
      return;
    }
    const viewer::Target target = target_of(host);
    auto background = app::make_joined_background(2);
    QWidget window;
    window.resize(int(kW), int(kH));
    auto viewer = viewer::viewer_spawn(**runtime, target);
    auto shared = viewer.shared();
    shared->sound_wanted.store(false);
    auto open = app::qt::make_remote_view(std::move(viewer), app::qt::make_qt_ui_executor(qApp), background, &window);
    open->widget()->setParent(&window);
    open->widget()->resize(window.size());
    window.show();
    auto* screen = window.findChild<app::qt::RemoteScreen*>(QStringLiteral("remote-screen"));
    const auto live_by = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < live_by &&
           (!std::holds_alternative<viewer::LinkLive>(shared->link_state.get()) || shared->stats.get().width != kW)) {
      pump_for(std::chrono::milliseconds(20));
    }
    if (screen == nullptr || shared->stats.get().width != kW) {
      state.SkipWithError("the view never showed the full-size stream");
      return;
    }
    pump_for(std::chrono::seconds(2));  // warmed up
    std::set<uint64_t> painted;
    auto shown = [&]() -> uint64_t {
      auto held = screen->frames().held().find(0);
      return held != screen->frames().held().end() && held->second ? held->second->id : 0;
    };
    const uint64_t decoded_before = shared->stats.get().frames_total;
    const uint64_t before = shown();  // decoded before the count began
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
      QApplication::processEvents(QEventLoop::AllEvents, 2);
      if (const uint64_t id = shown(); id != 0 && id != before) painted.insert(id);
    }
    const uint64_t decoded = shared->stats.get().frames_total - decoded_before;
    state.SetIterationTime(10);
    state.counters["decoded"] = double(decoded);
    state.counters["painted"] = double(painted.size());
    state.counters["painted_pct"] = decoded > 0 ? 100.0 * double(painted.size()) / double(decoded) : 0;
    state.counters["fps_painted"] = double(painted.size()) / 10;
    open.reset();
    pump_for(std::chrono::milliseconds(300));  // the session closes before the runtime goes
    background->stop_and_join();
  }
}

// In MB, from this process's status: "VmRSS:", "RssAnon:", "RssShmem:".
double status_mb(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + std::strlen(key), nullptr) / 1024;
  return 0;
}
double private_mb() { return status_mb("RssAnon:") + status_mb("RssShmem:"); }

// The app's own maker of views (the one the remote library's entry uses,
// with its runtime): a view of a host at the row's size, shown for 3 s,
// then End. Run alone (--benchmark_filter=Memory), its first row is the
// process's first view, the later ones views after another closed.
void BM_AppViewMemory(benchmark::State& state) {
  const auto w = static_cast<uint64_t>(state.range(0)), h = static_cast<uint64_t>(state.range(1));
  for (auto _ : state) {
    bench::Host host;
    if (!host.start(w, h, "")) {
      state.SkipWithError("the test host didn't start");
      return;
    }
    const viewer::Target target = target_of(host);
    auto background = app::make_joined_background(2);
    app::qt::RemoteViews views;
    QWidget window;
    window.resize(int(w), int(h));
    window.show();
    pump_for(std::chrono::milliseconds(500));
    const double before = status_mb("VmRSS:"), private_before = private_mb();
    auto open = views.open(target, app::qt::make_qt_ui_executor(qApp), background, &window);
    open->widget()->setParent(&window);
    open->widget()->resize(window.size());
    open->widget()->show();
    auto* screen = window.findChild<app::qt::RemoteScreen*>(QStringLiteral("remote-screen"));
    if (!await_painted(screen, w)) {
      state.SkipWithError("the view never painted the stream");
      return;
    }
    pump_for(std::chrono::seconds(3));
    const double live = status_mb("VmRSS:");
    open.reset();
    pump_for(std::chrono::seconds(1));  // the session ends a moment after its view
    const double after = status_mb("VmRSS:");
    state.SetIterationTime(1);
    state.counters["before_MB"] = before;
    state.counters["live_MB"] = live;
    state.counters["after_end_MB"] = after;
    state.counters["kept_MB"] = after - before;
    state.counters["kept_private_MB"] = private_mb() - private_before;
    state.counters["goal_kept_MB"] = 10;
    background->stop_and_join();
  }
}

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A picture's stamp to now, in ms; the stamp keeps 24 bits of milliseconds.
std::optional<double> stamp_delay(const viewer::Picture& picture, double origin) {
  const auto stamp = testmode_read_stamp(picture.bgra.data(), picture.width, picture.height, picture.width * 4ull);
  if (!stamp || !stamp->check_ok) return std::nullopt;
  constexpr double kWrap = 16'777'216;
  const double expected = wall_ms() - origin, ms = stamp->ms;
  return expected - (ms + std::round((expected - ms) / kWrap) * kWrap);
}

void BM_AppGlassToGlass(benchmark::State& state) {
  const auto w = static_cast<uint64_t>(state.range(0)), h = static_cast<uint64_t>(state.range(1));
  for (auto _ : state) {
    bench::Host host;
    if (!host.start(w, h, "")) {
      state.SkipWithError("the test host didn't start");
      return;
    }
    const auto origin = bench::test_stamp_origin(host.http);
    if (!origin) {
      state.SkipWithError("the test host gave no stamp origin");
      return;
    }
    const viewer::Target target = target_of(host);
    auto background = app::make_joined_background(2);
    app::qt::RemoteViews views;
    QWidget window;
    window.resize(int(w), int(h));
    auto open = views.open(target, app::qt::make_qt_ui_executor(qApp), background, &window);
    open->widget()->setParent(&window);
    open->widget()->resize(window.size());
    window.show();
    auto* screen = window.findChild<app::qt::RemoteScreen*>(QStringLiteral("remote-screen"));
    if (!await_painted(screen, w)) {
      state.SkipWithError("the view never painted the stream");
      return;
    }
    pump_for(std::chrono::seconds(2));  // warmed up
    auto* o = dynamic_cast<app::qt::QtOpenScreen*>(open.get());
    auto shared = o->view().viewer().shared();
    shared->stats.clear_delays();
    std::vector<double> painted;
    uint64_t last = painted_at(screen, w)->id;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
      // Painted and flushed to the X server inside this turn when its id changed.
      QApplication::processEvents(QEventLoop::AllEvents, 2);
      const viewer::PictureRef now = painted_at(screen, w);
      if (!now || now->id == last) continue;
      last = now->id;
      if (auto d = stamp_delay(*now, *origin)) painted.push_back(*d);
    }
    const auto decoded = shared->stats.delay_summary();
    if (painted.size() < 60 || !decoded) {
      state.SkipWithError(("too few stamped pictures painted: " + std::to_string(painted.size())).c_str());
      return;
    }
    std::sort(painted.begin(), painted.end());
    const double median = painted[painted.size() / 2];
    state.SetIterationTime(median / 1000);
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = painted[std::min(painted.size() - 1, painted.size() * 99 / 100)];
    state.counters["painted_fps"] = double(painted.size()) / 10;
    state.counters["decoded_median_ms"] = decoded->median;
    state.counters["decoded_p99_ms"] = decoded->p99;
    bench::note_ratio("glass to glass through the app at " + std::to_string(h) + "p, painted",
                      "the same viewer's decoded pictures", median / 1000, decoded->median / 1000);
    open.reset();
    pump_for(std::chrono::milliseconds(300));
    background->stop_and_join();
  }
}

BENCHMARK(BM_AppViewLive60)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_AppGlassToGlass)->Args({1280, 720})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppViewMemory)
    ->Args({640, 360})
    ->Args({1920, 1080})
    ->Args({640, 360})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_DecodeAndDraw)
    ->Args({1920, 1080})
    ->Args({960, 540})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  quelt::app::qt::keep_heap_lean();  // as the app's own start does
  quelt::testing::Xvfb x("1920x1080x24");
  if (!x.ok()) {
    std::fprintf(stderr, "%s\n", x.reason().c_str());
    return 1;
  }
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  int qt_argc = 1;
  char name[] = "bench_app_frames";
  char* qt_argv[] = {name, nullptr};
  QApplication application(qt_argc, qt_argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const auto& [size, t] : times()) {
    quelt::bench::print_ratio("draw of a 1080p frame into " + size, "its decode", t.first.count(), t.second.count());
  }
  for (const auto& r : quelt::bench::inner_ratios())
    quelt::bench::print_ratio(r.measured, r.reference, r.measured_s, r.reference_s);
  benchmark::Shutdown();
  return 0;
}
