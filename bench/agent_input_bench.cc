// An agent's click, typing and wait through POST /agent/v1/act of a host on
// the desktop path of an Xvfb of the run's own (HTTP, the owner check, the
// gate, the action, the answer), each until a client window of this process
// sees what it did; against the same input and readback done directly
// through the platform layer in this process: the X11 injector for the
// click and the keys, and a screen session's damage for the wait. The
// direct click keeps the action's 30 ms pause after the press and the
// injector types at its own 40 ms a character, as the action does, so the
// gaps are what the route and the action add over the same input.
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "bench/bench_host.h"
#include "bench/http_conn.h"
#include "bench/ratio_main.h"
#include "desktop/screen.h"
#include "desktop/x11_input.h"
#include "input/x11_injector.h"
#include "testing/x_client.h"
#include "testing/xvfb.h"
#include "tests/viewer/desktop_host.h"

namespace {

using namespace quelt;
using namespace std::chrono_literals;
constexpr uint16_t kW = 1280, kH = 800;

quelt::testing::Xvfb* g_x = nullptr;
quelt::testing::DesktopHost* g_host = nullptr;

// A window over the screen with the focus, hearing button and key presses.
struct Target {
  quelt::testing::XClient x{g_x->display()};
  xcb_window_t w = 0;
  Target() {
    w = x.window(0, 0, kW, kH, 0x202020);
    const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS;
    xcb_change_window_attributes(x.c(), w, XCB_CW_EVENT_MASK, &mask);
    xcb_set_input_focus(x.c(), XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
    x.sync();
  }
  ~Target() {
    xcb_destroy_window(x.c(), w);
    x.sync();
  }
  // Counts presses of `type` until `want` came; false after 5 s.
  bool wait_for(uint8_t type, int want) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    int seen = 0;
    while (seen < want && std::chrono::steady_clock::now() < until) {
      xcb_generic_event_t* ev = xcb_poll_for_event(x.c());
      if (ev == nullptr) {
        pollfd p{xcb_get_file_descriptor(x.c()), POLLIN, 0};
        ::poll(&p, 1, 10);
        continue;
      }
      seen += (ev->response_type & 0x7f) == type;
      std::free(ev);
    }
    return seen >= want;
  }
};

uint16_t host_port() {
  const std::string a = g_host->address();
  return static_cast<uint16_t>(std::stoi(a.substr(a.rfind(':') + 1)));
}

std::string owner() { return std::string("Authorization: Bearer ") + quelt::testing::DesktopHost::kToken + "\r\n"; }

bool act(bench::HttpConn& conn, const std::string& body, benchmark::State& state, std::string* answer = nullptr) {
  auto a = conn.request("POST", "/agent/v1/act", owner() + "Content-Type: application/json\r\n", body);
  if (a.status != 200) {
    state.SkipWithError(("act refused: " + std::to_string(a.status) + " " + a.body).c_str());
    return false;
  }
  if (answer) *answer = std::move(a.body);
  return true;
}

std::unique_ptr<X11Injector> injector(benchmark::State& state) {
  auto sink = x11_input_open(g_x->display());
  if (!sink.ok()) {
    state.SkipWithError(sink.message().c_str());
    return nullptr;
  }
  return std::make_unique<X11Injector>(std::move(*sink), 0, [](uint32_t) {
    return std::optional<ScreenRect>(ScreenRect{0, 0, kW, kH});
  });
}

void BM_ClickThroughAct(benchmark::State& state) {
  Target t;
  bench::HttpConn conn(host_port());
  int i = 0;
  for (auto _ : state) {
    const int x = 300 + (i++ % 2) * 10;
    if (!act(conn, R"({"action":"click","x":)" + std::to_string(x) + R"(,"y":300})", state)) return;
    if (!t.wait_for(XCB_BUTTON_PRESS, 1)) return state.SkipWithError("the click never arrived");
  }
}

void BM_ClickDirect(benchmark::State& state) {
  Target t;
  auto inj = injector(state);
  if (!inj) return;
  int i = 0;
  for (auto _ : state) {
    const float x = float(300 + (i++ % 2) * 10) / float(kW - 1);
    inj->handle_event(MouseMove{x, 300.0f / float(kH - 1), 0});
    inj->handle_event(MouseDown{0});
    inj->handle_event(MouseUp{0});
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (!t.wait_for(XCB_BUTTON_PRESS, 1)) return state.SkipWithError("the click never arrived");
  }
}

constexpr const char* kText = "ok";

void BM_TypeThroughAct(benchmark::State& state) {
  Target t;
  bench::HttpConn conn(host_port());
  for (auto _ : state) {
    if (!act(conn, std::string(R"({"action":"type","text":")") + kText + "\"}", state)) return;
    if (!t.wait_for(XCB_KEY_PRESS, 2)) return state.SkipWithError("the keys never arrived");
  }
}

void BM_TypeDirect(benchmark::State& state) {
  Target t;
  auto inj = injector(state);
  if (!inj) return;
  for (auto _ : state) {
    if (!inj->type_text(kText)) return state.SkipWithError("the injector typed nothing");
    if (!t.wait_for(XCB_KEY_PRESS, 2)) return state.SkipWithError("the keys never arrived");
  }
}

std::string number_after(const std::string& body, const std::string& key) {
  const size_t at = body.find("\"" + key + "\":");
  return at == std::string::npos ? std::string()
                                 : std::to_string(std::strtoull(body.c_str() + at + key.size() + 3, nullptr, 10));
}

// A change drawn by this process (a 200 x 200 square changing colour), then
// the wait that sees it.
constexpr uint32_t kColours[2] = {0xd02020, 0x20d020};
void BM_WaitThroughAct(benchmark::State& state) {
  Target t;
  bench::HttpConn conn(host_port());
  std::string answer;
  auto wait_after_fill = [&](int i, const std::string& since, const char* timeout_ms) {
    t.x.fill(t.w, 100, 100, 200, 200, kColours[i % 2]);
    return act(conn,
               std::string(R"({"action":"wait_for_change","change":true,"idle_ms":0,"timeout_ms":)") + timeout_ms +
                   R"(,"since":)" + since + "}",
               state, &answer);
  };
  // The host's first wait, with nobody viewing and no screenshot taken yet,
  // then a change drawn at once: whether a wait from the first answer's
  // `seq` sees it (counter `first_wait_saw_change`; the capture that first
  // wait starts may not have its first picture yet).
  if (!act(conn, R"({"action":"wait_for_change","idle_ms":0})", state, &answer)) return;
  if (!wait_after_fill(1, number_after(answer, "seq"), "2000")) return;
  const bool first_saw = answer.find("\"changed\":true") != std::string::npos;
  // A screenshot starts the pictures the waits below compare.
  if (!act(conn, R"({"action":"screenshot"})", state)) return;
  if (!act(conn, R"({"action":"wait_for_change","idle_ms":0})", state, &answer)) return;
  std::string seq = number_after(answer, "seq");
  double waited = 0;
  int i = 0;
  for (auto _ : state) {
    if (!wait_after_fill(i++, seq, "5000")) return;
    if (answer.find("\"changed\":true") == std::string::npos) {
      return state.SkipWithError(("the wait saw no change: " + answer).c_str());
    }
    seq = number_after(answer, "seq");
    waited += std::strtod(number_after(answer, "waited_ms").c_str(), nullptr);
  }
  state.counters["waited_ms"] = waited / double(state.iterations());
  state.counters["first_wait_saw_change"] = first_saw ? 1 : 0;
}

void BM_WaitDirect(benchmark::State& state) {
  Target t;
  auto s = x11_screen_open(g_x->display(), "screen");
  if (!s.ok()) return state.SkipWithError(s.message().c_str());
  (void)(*s)->acquire(0ms);
  (void)(*s)->copy_whole();
  int i = 0;
  for (auto _ : state) {
    t.x.fill(t.w, 100, 100, 200, 200, kColours[i++ % 2]);
    ScreenSession::Acquired a;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!a.new_image && std::chrono::steady_clock::now() < until) a = *(*s)->acquire(100ms);
    if (!a.new_image) return state.SkipWithError("the screen session saw no change");
    if (!(*s)->copy_whole().ok()) return state.SkipWithError("copy failed");
  }
}

BENCHMARK(BM_ClickThroughAct)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
BENCHMARK(BM_ClickDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
BENCHMARK(BM_TypeThroughAct)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK(BM_TypeDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK(BM_WaitThroughAct)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK(BM_WaitDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  quelt::testing::TempDir home;
  quelt::bench::use_own_home(home.path());
  quelt::testing::Xvfb x("1280x800x24");
  if (!x.ok()) {
    std::fprintf(stderr, "bench_agent_input: no X server: %s\n", x.reason().c_str());
    return 0;
  }
  g_x = &x;
  quelt::testing::DesktopHost host(x.display());
  if (!host.start()) {
    std::fprintf(stderr, "bench_agent_input: the host didn't start\n%s\n", host.log().c_str());
    return 1;
  }
  g_host = &host;
  const int rc = quelt::bench::run_with_ratios(
      argc, argv,
      {{"BM_ClickThroughAct/iterations:100/real_time", "BM_ClickDirect/iterations:100/real_time"},
       {"BM_TypeThroughAct/iterations:50/real_time", "BM_TypeDirect/iterations:50/real_time"},
       {"BM_WaitThroughAct/iterations:50/real_time", "BM_WaitDirect/iterations:50/real_time"}});
  host.stop();
  return rc;
}
