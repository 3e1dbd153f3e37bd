// Keystroke to echo through a viewer session: the owner opens a terminal
// over the control stream (loopback WebTransport, the real session task on
// the host's runtime), runs `cat` in it, and each iteration types one letter
// as a `term` input and waits for the `term` output that carries its echo.
// Beside it, for reference, the same echo from a bare pseudo terminal running
// `cat`, read by a writer that sleeps and by one that keeps its processor.
// Counters: median and p99, and the context switches of this process's
// threads (the host's and the client's, or the pty's writer) per keystroke,
// beside the session's goals (a median of at most 150 µs and at most 8
// switches a keystroke).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/runtime.h"
#include "bench/ratio_main.h"
#include "platform/process.h"
#include "platform/pty.h"
#include "session/control.h"
#include "session/session_testing.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
using namespace quelt;
using namespace quelt::session;
using Clock = std::chrono::steady_clock;

// Context switches, voluntary and not, of every thread of this process.
int64_t process_switches() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

void report(benchmark::State& state, std::vector<double>& times, int64_t switches) {
  std::sort(times.begin(), times.end());
  if (times.empty()) return;
  state.counters["median_us"] = times[times.size() / 2] * 1e6;
  state.counters["p99_us"] = times[std::min(times.size() - 1, times.size() * 99 / 100)] * 1e6;
  state.counters["switches_per_key"] = static_cast<double>(switches) / static_cast<double>(times.size());
}

std::string term_input(std::string_view text) {
  return R"({"t":"term","op":"input","data":")" + base64::encode(text) + R"("})";
}

// Reads control messages until a `term` output whose bytes hold `wanted`.
// The reader takes what has arrived in one read, as a viewer's does.
wt::Task<bool> until_output(ControlReader& reader, std::string_view wanted) {
  std::string seen;
  for (;;) {
    auto frame = co_await reader.next();
    if (!frame || !std::holds_alternative<std::string>(*frame)) co_return false;
    auto msg = messages::server_msg_from_json(std::get<std::string>(*frame));
    if (!msg) continue;
    auto* term = std::get_if<messages::ServerTerm>(&*msg);
    if (term == nullptr) continue;
    if (std::holds_alternative<messages::term::Exit>(*term)) co_return false;
    if (auto* out = std::get_if<messages::term::Output>(term)) {
      seen += base64::decode_canonical(out->data).value_or("");
      if (seen.find(wanted) != std::string::npos) co_return true;
    }
  }
}

struct OwnerTerminal {
  wt::Session session;
  wt::BidiStream control;
  ControlReader reader;
};

// Joins as the owner, opens a terminal and turns it into `cat`, ready when
// a marker typed into `cat` comes back.
wt::Task<std::optional<OwnerTerminal>> open_terminal(session::testing::SessionHarness& h) {
  auto s = co_await wt::connect(h.io(), h.client());
  if (!s) co_return std::nullopt;
  auto c = co_await session::testing::open_control(*s, session::testing::kOwnerToken);
  if (!c) co_return std::nullopt;
  // The quotes keep the typed line's own echo from matching what `echo` prints:
  // "ready" ending a line means the shell ran the line, `exec` included.
  for (const std::string& m :
       {std::string(R"({"t":"term","op":"open","cols":80,"rows":24})"), term_input("echo rea''dy; exec cat\n")}) {
    if (!co_await control_send_text(c->send, m)) co_return std::nullopt;
  }
  ControlReader reader(c->recv);
  bool ran = co_await until_output(reader, "ready\r\n");
  if (!ran) co_return std::nullopt;
  asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
  co_await pause.async_wait(asio::use_awaitable);
  co_return OwnerTerminal{*s, *c, std::move(reader)};
}

void BM_SessionKeystrokeEcho(benchmark::State& state) {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  // A home of its own: the shell reads none of the user's start-up files.
  quelt::testing::ScopedEnv home("HOME", dir.path().string());
  // This client sends no datagrams: the session must not end for quiet.
  SessionTimings timings;
  timings.quiet_limit = std::chrono::minutes(10);
  // The host's own runtime, serving the session and this client as it
  // serves a host's sessions; it outlives the harness.
  auto runtime = Runtime::build(4);
  if (!runtime) {
    state.SkipWithError(runtime.message().c_str());
    return;
  }
  session::testing::SessionHarness h(timings, 4, {}, {}, "127.0.0.1", runtime->get());
  auto term = asio::co_spawn(h.io(), open_terminal(h), asio::use_future).get();
  if (!term) {
    state.SkipWithError("no terminal through the session");
    return;
  }
  std::vector<double> times;
  const int64_t switches_before = process_switches();
  for (auto _ : state) {
    double t = asio::co_spawn(
                   h.io(),
                   [](OwnerTerminal& term) -> wt::Task<double> {
                     const auto start = Clock::now();
                     if (!co_await control_send_text(term.control.send, term_input("k"))) co_return -1.0;
                     bool echoed = co_await until_output(term.reader, "k");
                     if (!echoed) co_return -1.0;
                     co_return std::chrono::duration<double>(Clock::now() - start).count();
                   }(*term),
                   asio::use_future)
                   .get();
    if (t < 0) {
      state.SkipWithError("the terminal ended");
      break;
    }
    state.SetIterationTime(t);
    times.push_back(t);
  }
  report(state, times, process_switches() - switches_before);
  state.counters["goal_median_us"] = 150;
  state.counters["goal_switches"] = 8;
  // The terminal's reader holds the session's queue: let it end (the `exit`
  // event is its last word) before the harness takes the runtime away.
  asio::co_spawn(
      h.io(),
      [](OwnerTerminal& term) -> wt::Task<void> {
        if (co_await control_send_text(term.control.send, R"({"t":"term","op":"close"})")) {
          (void)co_await until_output(term.reader, "\x01never\x01");  // ends at `exit`
        }
        term.session.close(0, "done");
      }(*term),
      asio::use_future)
      .get();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}
BENCHMARK(BM_SessionKeystrokeEcho)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

// The same echo from a bare pseudo terminal: a byte written to the master
// and read back from `cat`'s terminal. The terminal's echo is written by a
// kernel worker, which the kernel mostly wakes on the writer's processor: a
// writer that sleeps in `read` at once lets it run there. A writer that keeps
// its processor (`keep_cpu`: it looks for the echo without sleeping, as the
// host's runtime thread goes on serving packets) makes the worker wait for
// the processor or wake a sleeping one, which is the floor a session's
// terminal stands on.
void pty_keystroke_echo(benchmark::State& state, bool keep_cpu) {
  PtyCommand command;
  command.program = "/bin/cat";
  for (char** e = environ; *e != nullptr; ++e) command.environment.emplace_back(*e);
  auto child = pty_spawn(command);
  if (!child) {
    state.SkipWithError(child.message().c_str());
    return;
  }
  const int fd = child->master.get();
  std::vector<double> times;
  char buf[256];
  const int64_t switches_before = process_switches();
  for (auto _ : state) {
    const auto start = Clock::now();
    if (::write(fd, "k", 1) != 1) break;
    for (;;) {
      if (keep_cpu) {
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 0) == 0) {
        }
      }
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0 && std::memchr(buf, 'k', static_cast<size_t>(n)) != nullptr) break;
      if (n <= 0 && errno != EINTR) break;
    }
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(t);
    times.push_back(t);
  }
  report(state, times, process_switches() - switches_before);
  pty_session_kill(child->pid);
  if (child_wait_keep(child->pid)) child_reap(child->pid);
  child->master.reset();
}

void BM_PtyKeystrokeEcho(benchmark::State& state) { pty_keystroke_echo(state, false); }
BENCHMARK(BM_PtyKeystrokeEcho)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

void BM_PtyKeystrokeEchoBusyWriter(benchmark::State& state) { pty_keystroke_echo(state, true); }
BENCHMARK(BM_PtyKeystrokeEchoBusyWriter)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  // No ratio: the bare terminal's echo moves with the machine (the
  // kernel's worker and where it runs); the session's row has goals of its own.
  return quelt::bench::run_with_ratios(argc, argv, {});
}
