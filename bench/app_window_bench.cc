// The app's window to its first painted frame (the theme, the text size,
// the menus and keys, the page drawn) against a bare 980×680 QWidget shown
// in the same process, on an Xvfb of its own; and one switch between two
// pages of the renderer.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "app/page.h"
#include "app/qt/appearance.h"
#include "app/qt/page_view.h"
#include "app/qt/theme.h"
#include "app/qt/window.h"
#include "app/text_size.h"
#include "bench/ratio_main.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"

namespace {

using namespace quelt::app;

// Set once the watched window has painted.
class PaintSeen final : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

template <class W>
void show_until_painted(W& window) {
  PaintSeen seen;
  window.installEventFilter(&seen);
  window.show();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!seen.painted && std::chrono::steady_clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 5);
  window.removeEventFilter(&seen);
}

void BM_BareWindow(benchmark::State& state) {
  for (auto _ : state) {
    QWidget window;
    window.resize(980, 680);
    show_until_painted(window);
    state.PauseTiming();
    window.close();
    QApplication::processEvents();
    state.ResumeTiming();
  }
}

Page sample_page(int variant) {
  Page page = page_frame(variant ? "Settings" : "Home", "What this computer does");
  for (int s = 0; s < 3; ++s) {
    std::vector<Row> rows;
    for (int r = 0; r < 6; ++r) {
      const std::string id = std::to_string(variant) + "-" + std::to_string(s) + "-" + std::to_string(r);
      if (r % 2 == 0) {
        rows.push_back(setting_row("Setting " + id, "What it changes", {toggle("t" + id, "Setting", r % 4 == 0)}));
      } else {
        rows.push_back(icon_row("shield", Role::success, "Item " + id, "",
                                {status_label("On", Role::success), button("b" + id, "Change")}));
      }
    }
    page.sections.push_back(section("Section " + std::to_string(s), std::move(rows)));
  }
  return page;
}

void BM_AppWindow(benchmark::State& state) {
  quelt::testing::TempDir config;
  for (auto _ : state) {
    // What the entry does once Qt's application object exists.
    TextSizeStore sizes(config / "app.json");
    qt::Appearance appearance([](Mode) {});
    qt::apply_theme(*qApp, appearance.mode(), sizes.load());
    // Deleted on close, as the app's windows are.
    auto* window = new qt::MainWindow(
        1, [](Action) {}, [](std::string_view, std::string_view) {});
    window->restyle(appearance.mode(), sizes.load());
    window->page().render(Page{});
    show_until_painted(*window);
    state.PauseTiming();
    window->close();
    QApplication::processEvents();
    state.ResumeTiming();
  }
}

void BM_PageSwitch(benchmark::State& state) {
  qt::PageView view([](std::string_view, std::string_view) {});
  view.resize(980, 640);
  view.show();
  const Page pages[2] = {sample_page(0), sample_page(1)};
  int which = 0;
  for (auto _ : state) {
    view.render(pages[which]);
    QApplication::processEvents();  // layout and paint of the new page
    which ^= 1;
  }
}

BENCHMARK(BM_BareWindow)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_AppWindow)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PageSwitch)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  quelt::testing::Xvfb x("1920x1080x24");
  if (!x.ok()) {
    std::fprintf(stderr, "%s\n", x.reason().c_str());
    return 1;
  }
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);  // no portal: light
  int qt_argc = 1;
  char name[] = "bench_app_window";
  char* qt_argv[] = {name, nullptr};
  QApplication application(qt_argc, qt_argv);
  return quelt::bench::run_with_ratios(argc, argv,
                                       {{"BM_AppWindow/iterations:20", "BM_BareWindow/iterations:20"},
                                        {"BM_PageSwitch/iterations:50", "BM_BareWindow/iterations:20"}});
}
