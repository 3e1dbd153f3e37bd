// `quelt app` from exec to its first window mapped on the X server, drawing
// the real Home page over a configuration folder of its own, against a bare
// Qt Widgets window started the same way, in alternating runs on one Xvfb.
// Each run ends its program once the window maps. Prints the median and the
// range of each, and their ratio (the goal: the app at most 1.5 times the bare
// window's time).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/build_program.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Milliseconds from the spawn to the first window of a client mapped at the
// root, the process then ended; negative when none mapped within 20 s.
double start_to_map(xcb_connection_t* c, xcb_window_t root, const fs::path& program,
                    const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> texts = args;
  std::vector<char*> argv;
  for (auto& a : texts) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_texts = env;
  for (char** e = environ; *e != nullptr; ++e) env_texts.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  while (xcb_generic_event_t* stale = xcb_poll_for_event(c)) std::free(stale);
  const auto began = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  double ms = -1;
  const auto end = began + std::chrono::seconds(20);
  while (ms < 0 && Clock::now() < end) {
    xcb_generic_event_t* event = xcb_poll_for_event(c);
    if (event == nullptr) {
      ::usleep(200);
      continue;
    }
    if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
      auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
      if (map->event == root && !map->override_redirect)
        ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    }
    std::free(event);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return ms;
}

struct Figures {
  std::vector<double> ms;
  double median() const {
    auto v = ms;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  quelt::testing::Xvfb x("1600x1000x24");
  if (!x.ok()) {
    std::fprintf(stderr, "no X server: %s\n", x.reason().c_str());
    return 1;
  }
  xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
  if (xcb_connection_has_error(c) != 0) return 1;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(c);

  quelt::testing::TempDir home, config, runtime;
  std::ofstream(config.path() / "app-setup-done") << "";
  const std::vector<std::string> env = {"DISPLAY=" + x.display(),
                                        "QT_QPA_PLATFORM=xcb",
                                        "HOME=" + home.path().string(),
                                        "XDG_RUNTIME_DIR=" + runtime.path().string(),
                                        "QUELT_CONFIG_DIR=" + config.path().string(),
                                        "QUELT_NO_MENUBAR=1",
                                        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
  const fs::path quelt = quelt::testing::build_program("src/quelt");
  const fs::path bare = quelt::testing::build_program("bench/bare_qt_window");
  // One of each first: the disk's caches warm alike.
  (void)start_to_map(c, root, quelt, {"quelt", "app"}, env);
  (void)start_to_map(c, root, bare, {"bare_qt_window"}, env);
  Figures app, reference;
  for (int i = 0; i < runs; ++i) {
    const double a = start_to_map(c, root, quelt, {"quelt", "app"}, env);
    const double b = start_to_map(c, root, bare, {"bare_qt_window"}, env);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "a window never mapped (app %.0f, bare %.0f)\n", a, b);
      return 1;
    }
    app.ms.push_back(a);
    reference.ms.push_back(b);
  }
  auto line = [](const char* name, const Figures& f) {
    std::printf("%-22s median %7.1f ms  [%.1f-%.1f] over %zu runs\n", name, f.median(),
                *std::min_element(f.ms.begin(), f.ms.end()), *std::max_element(f.ms.begin(), f.ms.end()), f.ms.size());
  };
  line("quelt app", app);
  line("bare Qt window", reference);
  std::printf("ratio quelt app / bare Qt window: %.2f (goal at most 1.5)\n", app.median() / reference.median());
  xcb_disconnect(c);
  return 0;
}
