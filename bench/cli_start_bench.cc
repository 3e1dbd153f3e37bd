// The command line's short commands from exec to exit (`--version`, `status`
// with a fresh status file and against a running test host, `config`,
// `viewers` with no host to ask),
// against a C program that only starts and ends, spawned the same way in the
// same run. Counters: the commands' median and p99 in milliseconds.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/ratio_main.h"
#include "state/status.h"
#include "testing/build_program.h"
#include "testing/free_port.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// A configuration folder of the run's own, so no real host is asked.
const fs::path& config_dir() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "quelt-cli-bench-XXXXXX").string();
    fs::path d = ::mkdtemp(tmpl.data());
    ::setenv("QUELT_CONFIG_DIR", d.c_str(), 1);
    ::setenv("QUELT_NO_MENUBAR", "1", 1);
    return d;
  }();
  return dir;
}

// A status file as a running host writes it, fresh for six seconds.
void write_fresh_status() {
  quelt::Status s;
  s.version = "bench";
  s.pid = static_cast<uint32_t>(::getpid());
  s.url = "http://127.0.0.1:1/";
  s.remote = "off";
  s.updated = static_cast<uint64_t>(std::time(nullptr));
  std::ofstream(config_dir() / "status.json") << quelt::status_file_text(s);
}

// Starts `words` (the program first) with its output on /dev/null, in
// `env` (this process's when null): its pid, or -1.
pid_t spawn_quiet(std::vector<std::string> words, char** env = environ) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs the program to its end: its exit status, or -1 when it didn't run.
int run(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  const pid_t pid = spawn_quiet(std::move(words));
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 127) return -1;
  return WEXITSTATUS(status);
}

// `exit_status`: the one the command must end with, when it matters.
void measure(benchmark::State& state, const fs::path& program, const std::vector<std::string>& args,
             bool fresh_status = false, std::optional<int> exit_status = std::nullopt) {
  config_dir();
  std::vector<double> ms;
  for (auto _ : state) {
    if (fresh_status) write_fresh_status();
    const auto start = Clock::now();
    const int ended = run(program, args);
    if (ended < 0 || (exit_status && ended != *exit_status)) {
      state.SkipWithError(ended < 0 ? "the program didn't run" : "the program ended with another status");
      return;
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(s);
    ms.push_back(s * 1e3);
  }
  state.counters["median_ms"] = quantile(ms, 0.5);
  state.counters["p99_ms"] = quantile(ms, 0.99);
}

fs::path quelt_program() { return quelt::testing::build_program("src/quelt"); }

// A `quelt-host --test` of the run's own (its folders, free ports) for as
// long as it lives, its status file written by the host itself.
class RunningHost {
 public:
  RunningHost() {
    std::string tmpl = (fs::temp_directory_path() / "quelt-cli-bench-host-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    for (const char* d : {"config", "home", "runtime"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    const std::string program = quelt::testing::build_program("src/quelt-host").string();
    std::vector<std::string> words{
        program,        "--test", "--http-port", std::to_string(quelt::testing::free_port()),
        "--https-port", "0",      "--wt-port",   std::to_string(quelt::testing::free_port(SOCK_DGRAM))};
    std::vector<std::string> env_texts{"QUELT_CONFIG_DIR=" + config().string(), "HOME=" + (root_ / "home").string(),
                                       "XDG_RUNTIME_DIR=" + (root_ / "runtime").string()};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view text(*e);
      if (!text.starts_with("QUELT_CONFIG_DIR=") && !text.starts_with("HOME=") && !text.starts_with("XDG_RUNTIME_DIR="))
        env_texts.emplace_back(text);
    }
    std::vector<char*> envp;
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = spawn_quiet(std::move(words), envp.data());
  }
  ~RunningHost() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path config() const { return root_ / "config"; }
  // Whether the host wrote its status within 30 s.
  bool ready() const {
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (pid_ > 0 && Clock::now() < end) {
      std::error_code ec;
      if (fs::file_size(config() / "status.json", ec) > 0 && !ec) return true;
      ::usleep(20'000);
    }
    return false;
  }

 private:
  fs::path root_;
  pid_t pid_ = -1;
};

void BM_ExecOnly(benchmark::State& state) { measure(state, quelt::testing::build_program("bench/exec_only"), {}); }
void BM_Version(benchmark::State& state) { measure(state, quelt_program(), {"--version"}); }
void BM_Status(benchmark::State& state) { measure(state, quelt_program(), {"status"}, true); }
void BM_StatusRunningHost(benchmark::State& state) {
  config_dir();
  RunningHost host;
  if (!host.ready()) {
    state.SkipWithError("the test host wrote no status");
    return;
  }
  ::setenv("QUELT_CONFIG_DIR", host.config().c_str(), 1);
  measure(state, quelt_program(), {"status"}, false, 0);  // 0: it found the host running
  ::setenv("QUELT_CONFIG_DIR", config_dir().c_str(), 1);
}
void BM_Config(benchmark::State& state) { measure(state, quelt_program(), {"config"}); }
void BM_ViewersNoHost(benchmark::State& state) { measure(state, quelt_program(), {"viewers"}); }

BENCHMARK(BM_ExecOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_Version)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_Status)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_StatusRunningHost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_Config)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ViewersNoHost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  const std::string reference = "BM_ExecOnly/iterations:200/manual_time";
  const int rc = quelt::bench::run_with_ratios(argc, argv,
                                               {{"BM_Version/iterations:200/manual_time", reference},
                                                {"BM_Status/iterations:200/manual_time", reference},
                                                {"BM_StatusRunningHost/iterations:200/manual_time", reference},
                                                {"BM_Config/iterations:200/manual_time", reference},
                                                {"BM_ViewersNoHost/iterations:200/manual_time", reference}});
  std::error_code ec;
  fs::remove_all(config_dir(), ec);
  return rc;
}
