// Terminal output throughput: `cat` of a 50 MB text file in the terminal,
// its output read from the pseudo terminal, base64'd into `term` messages
// and written as the JSON the viewer receives, beside `cat` of the same
// file into a plain pipe, and beside the pseudo terminal read in a plain
// loop, in the same run; and a keystroke's echo through the terminal
// beside the same echo from the bare pseudo terminal.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include "base/base64.h"
#include "base/runtime.h"
#include "bench/ratio_main.h"
#include "platform/process.h"
#include "platform/pty.h"
#include "terminal/terminal.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr size_t kFileBytes = 50u << 20;

// The terminal's output is read on a runtime, as the host's is.
boost::asio::any_io_executor reader() {
  static auto runtime = quelt::Runtime::build(4);
  if (!runtime) std::abort();
  return (*runtime)->context().get_executor();
}

struct Fixture {
  fs::path base, file;
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "quelt-bench-term-XXXXXX").string();
    base = ::mkdtemp(tmpl.data());
    file = base / "big.txt";
    // Lines of log-like text, 20 to 120 characters.
    std::mt19937 rng(1);
    static const char* kWords[] = {"host ", "viewer ", "frame ", "sent ", "ok ", "42 ", "error ", "stream "};
    std::ofstream out(file, std::ios::binary);
    std::string line;
    for (size_t done = 0; done < kFileBytes;) {
      line.clear();
      size_t len = 20 + rng() % 100;
      while (line.size() < len) line += kWords[rng() % 8];
      line += '\n';
      out << line;
      done += line.size();
    }
    // The shell starts in a home without start-up files.
    ::setenv("HOME", base.c_str(), 1);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// What the viewer's queue would carry: each message as its JSON text.
struct Counter {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t json_bytes = 0;
  uint64_t raw_bytes = 0;
  std::string tail;  // the last output bytes, where the end mark shows
  bool done = false;
  bool exited = false;
};

// Printed by the shell once `cat` has ended, and quoted in the typed line so
// that the line's echo doesn't hold it: the time until it shows is the time
// until every byte of `cat` was read and sent, as the bare loop's is until
// the terminal's end. The shell's exit after it, with the terminal's close
// delay, is waited for untimed.
constexpr std::string_view kEndMark = "cat-ended\r\n";

void BM_TerminalCat(benchmark::State& state) {
  auto& f = fixture();
  uint64_t raw = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto counter = std::make_shared<Counter>();
    quelt::terminal::TermSink sink = [counter](quelt::messages::ServerMsg msg) {
      std::string json = quelt::messages::server_msg_json(msg);
      std::lock_guard lock(counter->mu);
      counter->json_bytes += json.size();
      const auto& t = std::get<quelt::messages::ServerTerm>(msg);
      if (const auto* out = std::get_if<quelt::messages::term::Output>(&t)) {
        counter->raw_bytes += out->data.size() / 4 * 3;
        // Only the message's last few characters: decoding it all would add
        // a pass over every byte that the bare loop doesn't make.
        const std::string_view data = out->data;
        const size_t keep = std::min<size_t>(data.size(), 32);
        if (auto bytes = quelt::base64::decode_canonical(data.substr(data.size() - keep))) {
          counter->tail += *bytes;
          if (counter->tail.find(kEndMark) != std::string::npos) {
            counter->done = true;
            counter->cv.notify_all();
          }
          if (counter->tail.size() > 64) counter->tail.erase(0, counter->tail.size() - 64);
        }
      } else {
        counter->exited = true;
        counter->cv.notify_all();
      }
      return true;
    };
    quelt::terminal::TerminalSlot slot;
    auto opened = quelt::terminal::terminal_handle(slot, quelt::messages::term::Open{200, 50, 1}, sink, reader());
    if (!opened) {
      state.SkipWithError(opened.message().c_str());
      return;
    }
    // Wait for the prompt so the shell's start isn't measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    state.ResumeTiming();
    std::string line = "cat " + f.file.string() + "; echo cat-en''ded; exit\r";
    (void)quelt::terminal::terminal_handle(slot, quelt::messages::term::Input{quelt::base64::encode(line)}, sink,
                                           reader());
    std::unique_lock lock(counter->mu);
    counter->cv.wait(lock, [&] { return counter->done || counter->exited; });
    raw = counter->raw_bytes;
    state.counters["json_bytes"] = static_cast<double>(counter->json_bytes);
    if (!counter->done) {
      state.SkipWithError("the shell ended without its end mark");
      return;
    }
    state.PauseTiming();
    counter->cv.wait(lock, [&] { return counter->exited; });
    state.ResumeTiming();
  }
  state.counters["terminal_bytes"] = static_cast<double>(raw);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_TerminalCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

void BM_PipeCat(benchmark::State& state) {
  auto& f = fixture();
  quelt::ProcessCommand command;
  command.program = "cat";
  command.args = {f.file.string()};
  command.output_limit = 0;
  for (auto _ : state) {
    auto ran = quelt::process_run(command);
    if (!ran || !ran->success()) {
      state.SkipWithError("cat failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_PipeCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

// The pseudo terminal alone: `cat` in a terminal, its output read in a plain
// loop and dropped; what the kernel's terminal layer allows.
void BM_PtyCatRead(benchmark::State& state) {
  auto& f = fixture();
  quelt::PtyCommand command;
  command.program = "/bin/cat";
  command.args = {f.file.string()};
  for (char** e = environ; *e != nullptr; ++e) command.environment.emplace_back(*e);
  uint64_t total = 0, reads = 0;
  for (auto _ : state) {
    auto child = quelt::pty_spawn(command);
    if (!child) {
      state.SkipWithError(child.message().c_str());
      return;
    }
    char buf[16384];
    for (;;) {
      ssize_t n = ::read(child->master.get(), buf, sizeof buf);
      if (n > 0) {
        total += static_cast<uint64_t>(n);
        ++reads;
      } else if (!(n < 0 && errno == EINTR)) {
        break;
      }
    }
    child->master.reset();
    if (quelt::child_wait_keep(child->pid)) quelt::child_reap(child->pid);
  }
  state.counters["bytes_per_read"] = reads ? static_cast<double>(total) / static_cast<double>(reads) : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_PtyCatRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

// Keystroke to echo: one typed letter through terminal_handle until its
// echo comes back as an `output` message, with `cat` in the foreground.
void BM_TerminalKeystrokeEcho(benchmark::State& state) {
  fixture();
  struct Echo {
    std::mutex mu;
    std::condition_variable cv;
    uint64_t letters = 0;
  };
  auto echo = std::make_shared<Echo>();
  quelt::terminal::TermSink sink = [echo](quelt::messages::ServerMsg msg) {
    const auto& t = std::get<quelt::messages::ServerTerm>(msg);
    if (const auto* out = std::get_if<quelt::messages::term::Output>(&t)) {
      auto bytes = quelt::base64::decode_canonical(out->data);
      std::lock_guard lock(echo->mu);
      echo->letters += static_cast<uint64_t>(std::count(bytes->begin(), bytes->end(), 'k'));
      echo->cv.notify_all();
    }
    return true;
  };
  quelt::terminal::TerminalSlot slot;
  if (auto opened = quelt::terminal::terminal_handle(slot, quelt::messages::term::Open{80, 24, 0}, sink, reader());
      !opened) {
    state.SkipWithError(opened.message().c_str());
    return;
  }
  (void)quelt::terminal::terminal_handle(slot, quelt::messages::term::Input{quelt::base64::encode("cat >/dev/null\r")},
                                         sink, reader());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const quelt::messages::ClientTerm key = quelt::messages::term::Input{quelt::base64::encode("k")};
  uint64_t seen = 0;
  for (auto _ : state) {
    (void)quelt::terminal::terminal_handle(slot, key, sink, reader());
    std::unique_lock lock(echo->mu);
    echo->cv.wait(lock, [&] { return echo->letters > seen; });
    seen = echo->letters;
  }
}
BENCHMARK(BM_TerminalKeystrokeEcho)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

// The same echo from the bare pseudo terminal: a byte written to the master
// and read back.
void BM_PtyKeystrokeEcho(benchmark::State& state) {
  quelt::PtyCommand command;
  command.program = "/bin/cat";
  for (char** e = environ; *e != nullptr; ++e) command.environment.emplace_back(*e);
  auto child = quelt::pty_spawn(command);
  if (!child) {
    state.SkipWithError(child.message().c_str());
    return;
  }
  char buf[256];
  for (auto _ : state) {
    if (::write(child->master.get(), "k", 1) != 1) break;
    for (;;) {
      ssize_t n = ::read(child->master.get(), buf, sizeof buf);
      if (n > 0 && std::memchr(buf, 'k', static_cast<size_t>(n)) != nullptr) break;
      if (n <= 0 && errno != EINTR) break;
    }
  }
  quelt::pty_session_kill(child->pid);
  if (quelt::child_wait_keep(child->pid)) quelt::child_reap(child->pid);
  child->master.reset();
}
BENCHMARK(BM_PtyKeystrokeEcho)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

}  // namespace

int main(int argc, char** argv) {
  // A file's cat swings by a third from one second to the next with what
  // else the machine runs: each side's five runs take turns with the
  // others', so a change in load falls on both sides alike.
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  return quelt::bench::run_with_ratios(
      count, args.data(),
      {{"BM_TerminalCat/iterations:1/repeats:5/real_time", "BM_PipeCat/iterations:1/repeats:5/real_time"},
       {"BM_TerminalCat/iterations:1/repeats:5/real_time", "BM_PtyCatRead/iterations:1/repeats:5/real_time"},
       {"BM_TerminalKeystrokeEcho/iterations:2000/real_time", "BM_PtyKeystrokeEcho/iterations:2000/real_time"}});
}
