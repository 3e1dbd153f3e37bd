// The clipboard both ways between the program's own viewer and a program on
// the host's desktop: a host on the real desktop path of an Xvfb of the
// run's own, the viewer engine on loopback, and xclip as the desktop's
// program. One round, 100 ms after the last as copies a person's time apart:
// the viewer sends its clipboard, until xclip pastes it on the desktop; then
// xclip copies something new, until the viewer has it from the host. The
// reference, in the same run: the same two legs between two xclips on the
// same X server, a copy and a paste on one desktop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/runtime.h"
#include "bench/ratio_main.h"
#include "messages/client_msg.h"
#include "platform/process.h"
#include "testing/xvfb.h"
#include "tests/viewer/desktop_host.h"
#include "viewer/spawn.h"

namespace {

using namespace quelt;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

quelt::testing::Xvfb* g_x = nullptr;

ProcessOutput xclip(std::vector<std::string> args, std::optional<std::string> input = {}) {
  ProcessCommand cmd;
  cmd.program = "xclip";
  cmd.args = {"-display", g_x->display(), "-selection", "clipboard"};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.input = std::move(input);
  cmd.timeout = 20s;
  auto out = process_run(cmd);
  return out.ok() ? *out : ProcessOutput{};
}

// An xclip that owns the clipboard with `text` until another program takes it.
std::future<ProcessOutput> xclip_copy(std::string text) {
  return std::async(std::launch::async, [text] { return xclip({"-quiet", "-i", "-t", "UTF8_STRING"}, text); });
}

// Pastes on the desktop until the clipboard holds `text`.
bool desktop_has(const std::string& text) {
  const auto until = Clock::now() + 20s;
  while (Clock::now() < until) {
    if (xclip({"-o", "-t", "UTF8_STRING"}).out == text) return true;
  }
  return false;
}

// Until the host tells the viewer that the clipboard holds `text`.
bool viewer_has(viewer::Viewer& v, const std::string& text) {
  const auto until = Clock::now() + 20s;
  while (Clock::now() < until) {
    for (const auto& e : v.shared()->events.drain()) {
      const auto* msg = std::get_if<messages::ServerMsg>(&e);
      if (!msg) continue;
      if (const auto* clip = std::get_if<messages::server::Clipboard>(msg); clip && clip->text == text) return true;
    }
    std::this_thread::sleep_for(200us);
  }
  return false;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Rounds of the two legs, each 100 ms after the last as copies a person's
// time apart (the host reads a burst of changes once it settles, which is
// not what this times): `there` sends "<who> there <n>" and waits until it
// can be pasted; `back` does the same for "<who> back <n>". Each leg's
// median beside the round's; the xclips that still own the clipboard end.
template <class There, class Back>
void time_rounds(benchmark::State& state, const std::string& who, There there_leg, Back back_leg) {
  std::vector<double> there_ms, back_ms;
  uint64_t round = 0;
  for (auto _ : state) {
    const std::string n = std::to_string(++round);
    state.PauseTiming();
    std::this_thread::sleep_for(100ms);
    state.ResumeTiming();
    const auto t0 = Clock::now();
    if (!there_leg(who + " there " + n)) return state.SkipWithError("the first leg never ended");
    const auto t1 = Clock::now();
    if (!back_leg(who + " back " + n)) return state.SkipWithError("the second leg never ended");
    there_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    back_ms.push_back(ms_since(t1));
    state.SetIterationTime(ms_since(t0) / 1000);
  }
  state.counters["there_ms"] = median(there_ms);
  state.counters["back_ms"] = median(back_ms);
}

// Copies by another xclip, waited for as `has` says; they all end at the end.
struct Copies {
  std::vector<std::future<ProcessOutput>> owners;
  ~Copies() {
    xclip({"-i"}, "");  // takes the clipboard, so that the last owner ends
    for (auto& o : owners) o.wait();
  }
  void copy(std::string text) { owners.push_back(xclip_copy(std::move(text))); }
};

void BM_DesktopCopyPaste(benchmark::State& state) {
  Copies copies;
  const auto copy_paste = [&](const std::string& text) {
    copies.copy(text);
    return desktop_has(text);
  };
  time_rounds(state, "local", copy_paste, copy_paste);
}

void BM_ViewerRoundTrip(benchmark::State& state) {
  quelt::testing::DesktopHost host(g_x->display());
  if (!host.start()) return state.SkipWithError("the host didn't start");
  auto runtime = Runtime::build(2);
  if (!runtime) return state.SkipWithError("no runtime");
  viewer::Target target;
  target.name = target.address = host.address();
  target.token = quelt::testing::DesktopHost::kToken;
  std::optional<viewer::Viewer> v(viewer::viewer_spawn(**runtime, target));
  v->shared()->sound_wanted.store(false);
  v->shared()->video_wanted.store(false);
  const auto joined_by = Clock::now() + 30s;
  while (!std::holds_alternative<viewer::LinkLive>(v->shared()->link_state.get())) {
    if (Clock::now() > joined_by) return state.SkipWithError("the viewer never joined");
    std::this_thread::sleep_for(1ms);
  }
  Copies copies;
  time_rounds(
      state, "viewer",
      [&](const std::string& text) {
        v->send(messages::client::Clipboard{text, std::nullopt, false});
        return desktop_has(text);
      },
      [&](const std::string& text) {
        copies.copy(text);
        return viewer_has(*v, text);
      });
  v.reset();
}

}  // namespace

BENCHMARK(BM_DesktopCopyPaste)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewerRoundTrip)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  ProcessCommand version;
  version.program = "xclip";
  version.args = {"-version"};
  version.timeout = 5s;
  if (auto out = process_run(version); !out.ok() || out->exit_code != 0) {
    std::fprintf(stderr, "bench_clipboard needs xclip\n");
    return 1;
  }
  quelt::testing::Xvfb x("1280x720x24");
  if (!x.ok()) {
    std::fprintf(stderr, "bench_clipboard needs Xvfb\n");
    return 1;
  }
  g_x = &x;
  return quelt::bench::run_with_ratios(
      argc, argv, {{"BM_ViewerRoundTrip/iterations:30/manual_time", "BM_DesktopCopyPaste/iterations:30/manual_time"}});
}
