// `quelt app` from exec to its first window mapped on the X server, and to
// the first picture drawn in it (the X server's damage on that window),
// drawing the real Home page over a configuration folder of its own, against
// a bare Qt Widgets window started the same way and the bare window with the
// Home page's texts in its seven text styles (what the toolkit itself spends
// on the page's words), in alternating runs on one Xvfb. Each run ends its
// program once the window has drawn. Prints the median and the range of
// each, and their ratios (the goal: the app at most 1.5 times the bare
// window's time to its mapped window).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/damage.h>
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

struct Start {
  double mapped_ms = -1;
  double drawn_ms = -1;
};

// The times from the spawn to the first client window mapped at the root
// and to the first damage to it, the process then ended; negative when none
// came within 20 s. The damage is watched from each top window's creation,
// before it can draw.
Start start_to_picture(xcb_connection_t* c, uint8_t damage_event, xcb_window_t root, const fs::path& program,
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
  Start start;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return start;
  auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - began).count(); };
  xcb_window_t shown = XCB_NONE;
  const auto end = began + std::chrono::seconds(20);
  while (start.drawn_ms < 0 && Clock::now() < end) {
    xcb_generic_event_t* event = xcb_poll_for_event(c);
    if (event == nullptr) {
      ::usleep(200);
      continue;
    }
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_CREATE_NOTIFY) {
      auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
      if (created->parent == root && !created->override_redirect) {
        xcb_damage_create(c, xcb_generate_id(c), created->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        xcb_flush(c);
      }
    } else if (type == XCB_MAP_NOTIFY) {
      auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
      if (map->event == root && !map->override_redirect && shown == XCB_NONE) {
        start.mapped_ms = since();
        shown = map->window;
      }
    } else if (type == damage_event + XCB_DAMAGE_NOTIFY) {
      auto* damage = reinterpret_cast<xcb_damage_notify_event_t*>(event);
      if (shown != XCB_NONE && damage->drawable == shown) start.drawn_ms = since();
    }
    std::free(event);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return start;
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
  const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
  if (damage == nullptr || damage->present == 0) {
    std::fprintf(stderr, "the X server has no DAMAGE extension\n");
    return 1;
  }
  std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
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
  struct Program {
    const char* name;
    fs::path path;
    std::vector<std::string> args;
    Figures mapped, drawn;
  };
  std::vector<Program> programs = {
      {"quelt app", quelt::testing::build_program("src/quelt"), {"quelt", "app"}, {}, {}},
      {"bare Qt window", quelt::testing::build_program("bench/bare_qt_window"), {"bare_qt_window"}, {}, {}},
      {"Qt window, Home's texts", quelt::testing::build_program("bench/qt_window_texts"), {"qt_window_texts"}, {}, {}},
  };
  auto run = [&](const Program& program) {
    return start_to_picture(c, damage->first_event, root, program.path, program.args, env);
  };
  // One of each first: the disk's caches warm alike.
  for (const Program& program : programs) (void)run(program);
  for (int i = 0; i < runs; ++i) {
    for (Program& program : programs) {
      const Start start = run(program);
      if (start.drawn_ms < 0) {
        std::fprintf(stderr, "%s never drew (mapped %.0f)\n", program.name, start.mapped_ms);
        return 1;
      }
      program.mapped.ms.push_back(start.mapped_ms);
      program.drawn.ms.push_back(start.drawn_ms);
    }
  }
  auto line = [](const std::string& name, const Figures& f) {
    std::printf("%-44s median %7.1f ms  [%.1f-%.1f] over %zu runs\n", name.c_str(), f.median(),
                *std::min_element(f.ms.begin(), f.ms.end()), *std::max_element(f.ms.begin(), f.ms.end()), f.ms.size());
  };
  for (const Program& program : programs) line(std::string(program.name) + ", window mapped", program.mapped);
  for (const Program& program : programs) line(std::string(program.name) + ", first picture drawn", program.drawn);
  const Program &app = programs[0], &bare = programs[1], &texts = programs[2];
  std::printf("ratio quelt app / bare Qt window, mapped: %.2f (goal at most 1.5)\n",
              app.mapped.median() / bare.mapped.median());
  std::printf("ratio quelt app / bare Qt window, first picture: %.2f\n", app.drawn.median() / bare.drawn.median());
  std::printf("ratio Home's texts / bare Qt window, mapped: %.2f, first picture: %.2f\n",
              texts.mapped.median() / bare.mapped.median(), texts.drawn.median() / bare.drawn.median());
  std::printf("ratio quelt app / Home's texts, mapped: %.2f, first picture: %.2f\n",
              app.mapped.median() / texts.mapped.median(), app.drawn.median() / texts.drawn.median());
  xcb_disconnect(c);
  return 0;
}
