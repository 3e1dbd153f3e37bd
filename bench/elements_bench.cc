// An agent's snapshot of a GTK 3 window with a few thousand controls (our
// test form with many buttons, on an Xvfb and an accessibility bus of the
// benchmark's own) against a plain walk of the same tree over D-Bus that
// asks each element only for its children and its role, with as many calls
// in flight as the snapshot keeps (128).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>
#include <utility>

#include "bench/ratio_main.h"
#include "computer/elements.h"
#include "computer/questions.h"
#include "computer/services.h"
#include "computer/test_fakes.h"
#include "platform/process.h"
#include "testing/build_program.h"
#include "testing/desktop_bus.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"

namespace {

using namespace quelt;
using namespace std::chrono_literals;

constexpr int kExtraButtons = 1500;
const char* const kRoot = "/org/a11y/atspi/accessible/root";

std::string g_app_bus;
sd_bus* g_a11y = nullptr;
computer::AgentServices* g_services = nullptr;

// The accessibility bus's address, from org.a11y.Bus on the session bus.
sd_bus* open_a11y_bus() {
  sd_bus* session = nullptr;
  if (sd_bus_open_user(&session) < 0) return nullptr;
  sd_bus_message* reply = nullptr;
  const char* address = nullptr;
  sd_bus* out = nullptr;
  if (sd_bus_call_method(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, &reply, "") >=
          0 &&
      sd_bus_message_read(reply, "s", &address) >= 0 && sd_bus_new(&out) >= 0) {
    sd_bus_set_address(out, address);
    sd_bus_set_bus_client(out, 1);
    if (sd_bus_start(out) < 0) out = sd_bus_unref(out);
  }
  sd_bus_message_unref(reply);
  sd_bus_unref(session);
  return out;
}

// The plain walk: each element asked for its role and its children, up to
// kInFlight calls at once, the elements found asked in turn.
constexpr size_t kInFlight = 128;

struct Walk {
  std::deque<std::pair<std::string, std::string>> waiting;
  size_t in_flight = 0;
  size_t elements = 0;
  uint64_t roles = 0;
};

int on_role(sd_bus_message* reply, void* data, sd_bus_error*) {
  auto* walk = static_cast<Walk*>(data);
  --walk->in_flight;
  uint32_t role = 0;
  if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_read(reply, "u", &role) >= 0)
    walk->roles += role;
  return 0;
}

int on_children(sd_bus_message* reply, void* data, sd_bus_error*) {
  auto* walk = static_cast<Walk*>(data);
  --walk->in_flight;
  if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_enter_container(reply, 'a', "(so)") < 0)
    return 0;
  const char *b = nullptr, *p = nullptr;
  while (sd_bus_message_read(reply, "(so)", &b, &p) > 0) walk->waiting.emplace_back(b, p);
  return 0;
}

// The count of elements under `path`, itself included; 0 when a call
// couldn't be sent.
size_t plain_walk(const std::string& bus, const std::string& path) {
  Walk walk;
  walk.waiting.emplace_back(bus, path);
  while (!walk.waiting.empty() || walk.in_flight > 0) {
    while (!walk.waiting.empty() && walk.in_flight + 2 <= kInFlight) {
      const auto [b, p] = std::move(walk.waiting.front());
      walk.waiting.pop_front();
      ++walk.elements;
      using Done = int (*)(sd_bus_message*, void*, sd_bus_error*);
      const std::pair<const char*, Done> calls[] = {{"GetRole", on_role}, {"GetChildren", on_children}};
      for (const auto& [method, done] : calls) {
        if (sd_bus_call_method_async(g_a11y, nullptr, b.c_str(), p.c_str(), "org.a11y.atspi.Accessible", method, done,
                                     &walk, "") < 0)
          return 0;
        ++walk.in_flight;
      }
    }
    const int processed = sd_bus_process(g_a11y, nullptr);
    if (processed < 0) return 0;
    if (processed == 0 && sd_bus_wait(g_a11y, UINT64_MAX) < 0) return 0;
  }
  benchmark::DoNotOptimize(walk.roles);
  return walk.elements;
}

void BM_Snapshot(benchmark::State& state) {
  const auto request = messages::action::Snapshot{std::string("quelt-test-form"), false, json::Usize{2000}, {}};
  size_t refs = 0;
  bool cut = false;
  for (auto _ : state) {
    auto out = computer::elements_snapshot(*g_services, computer::AgentCall{}, request);
    if (!out) {
      state.SkipWithError(out.message().c_str());
      return;
    }
    refs = (*out)["refs"].get<size_t>();
    cut = (*out)["text"].get<std::string>().find(" weren't read (too large or slow)") != std::string::npos;
  }
  state.counters["refs"] = static_cast<double>(refs);
  state.counters["cut_at_limit"] = cut ? 1 : 0;
}

void BM_PlainWalkReference(benchmark::State& state) {
  size_t elements = 0;
  for (auto _ : state) {
    elements = plain_walk(g_app_bus, kRoot);
    if (elements == 0) {
      state.SkipWithError("the walk's calls failed");
      return;
    }
  }
  state.counters["elements"] = static_cast<double>(elements);
}

BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainWalkReference)->Unit(benchmark::kMillisecond)->Iterations(5);

// Waits for the form's "ready".
bool form_ready(ChildProcess& form) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (out.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{form.out().get(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(form.out().get(), buf, sizeof buf);
    if (n <= 0) return false;
    out.append(buf, static_cast<size_t>(n));
  }
  return out.find("ready\n") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  testing::Xvfb x("1280x800x24");
  testing::PrivateBus bus(testing::PrivateBus::Stands::kSession);
  if (!x.ok() || !bus.running()) {
    std::fprintf(stderr, "bench_elements: no X server or session bus\n");
    return 0;
  }
  ::setenv("DISPLAY", x.display().c_str(), 1);
  testing::TempDir runtime;
  ProcessCommand a11y;
  a11y.program = "/usr/libexec/at-spi-bus-launcher";
  a11y.args = {"--launch-immediately"};
  a11y.env = {{"XDG_RUNTIME_DIR", runtime.path().string()}};
  auto launcher = process_start(a11y, {ChildStdio::kNull, ChildStdio::kNull, ChildStdio::kNull});
  if (!launcher) {
    std::fprintf(stderr, "bench_elements: %s\n", launcher.message().c_str());
    return 0;
  }
  ProcessCommand c;
  c.program = testing::build_program("src/computer/quelt-test-form").string();
  c.args = {std::to_string(kExtraButtons)};
  c.env = {{"NO_AT_BRIDGE", std::nullopt}, {"GTK_MODULES", std::nullopt}};
  auto form = process_start(c, {ChildStdio::kNull, ChildStdio::kPipe, ChildStdio::kNull});
  int rc = 0;
  if (form && form_ready(*form) && (g_a11y = open_a11y_bus()) != nullptr) {
    auto displays = std::make_shared<computer::FakeDisplays>();
    displays->list = {computer::display(0, 1280, 800, 0, true)};
    computer::AgentServices services;
    services.context.displays = displays;
    g_services = &services;
    testing::TempDir dir;
    services.questions = std::make_shared<computer::QuestionBoard>(dir.path() / "agent-status.json");
    // The registry's children are the apps on the bus: here only the form.
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(g_a11y, "org.a11y.atspi.Registry", kRoot, "org.a11y.atspi.Accessible", "GetChildren",
                           nullptr, &reply, "") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "(so)") >= 0) {
      const char *b = nullptr, *p = nullptr;
      while (sd_bus_message_read(reply, "(so)", &b, &p) > 0) g_app_bus = b;
    }
    sd_bus_message_unref(reply);
    rc = bench::run_with_ratios(argc, argv, {{"BM_Snapshot/iterations:5", "BM_PlainWalkReference/iterations:5"}});
    sd_bus_unref(g_a11y);
  } else {
    std::fprintf(stderr, "bench_elements: the form didn't start on the accessibility bus\n");
  }
  if (form) form->kill_and_wait();
  process_group_signal(launcher->pid(), SIGKILL);  // with the launcher's own bus daemon
  launcher->kill_and_wait();
  return rc;
}
