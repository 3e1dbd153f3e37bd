// One switch between two pages of the renderer (render, layout, paint), on
// an Xvfb of its own. Nothing else draws pages, so no ratio: the window's
// start against a bare Qt window is bench_app_start's, as processes.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/page.h"
#include "app/qt/page_view.h"
#include "bench/ratio_main.h"
#include "testing/xvfb.h"

namespace {

using namespace quelt::app;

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
  return quelt::bench::run_with_ratios(argc, argv, {});
}
