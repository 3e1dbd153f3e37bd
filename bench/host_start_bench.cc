// The test host's start: from exec to a written status.json (the host is
// then listening and announced), against a bare start of the same program
// that only prints its version. Also its resident memory after 10 s idle.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ratio_main.h"
#include "tests/host/run_program.h"

namespace {

namespace fs = std::filesystem;

pid_t spawn(const std::vector<std::string>& args, const fs::path& config) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::setenv("QUELT_CONFIG_DIR", config.c_str(), 1);
    ::setenv("QUELT_NO_MENUBAR", "1", 1);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    std::string prog = quelt::testing::host_program().string();
    argv.push_back(prog.data());
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(prog.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

fs::path fresh_dir() {
  std::string tmpl = (fs::temp_directory_path() / "quelt-bench-XXXXXX").string();
  return ::mkdtemp(tmpl.data());
}

std::vector<std::string> host_args(const fs::path& dir) {
  return {"--test", "--http-port", "18473", "--log-dir", (dir / "logs").string()};
}

bool wait_for_status(const fs::path& status) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  struct stat st {};
  while (::stat(status.c_str(), &st) != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void stop(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

void BM_HostStartToStatusFile(benchmark::State& state) {
  fs::path dir = fresh_dir();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir / "config");
    state.ResumeTiming();
    pid_t pid = spawn(host_args(dir), dir / "config");
    bool ok = wait_for_status(dir / "config" / "status.json");
    state.PauseTiming();
    stop(pid);
    if (!ok) state.SkipWithError("no status.json");
    state.ResumeTiming();
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_HostStartToStatusFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_ProgramVersionOnly(benchmark::State& state) {
  fs::path dir = fresh_dir();
  for (auto _ : state) {
    pid_t pid = spawn({"--version"}, dir / "config");
    ::waitpid(pid, nullptr, 0);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_ProgramVersionOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// One run: the idle test host's resident memory 10 s after its start, the
// part of it that is its own (not pages of its program and libraries) and
// its peak, beside the goal for the whole.
void BM_IdleResidentMemory(benchmark::State& state) {
  fs::path dir = fresh_dir();
  for (auto _ : state) {
    pid_t pid = spawn(host_args(dir), dir / "config");
    wait_for_status(dir / "config" / "status.json");
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    double kb = 0, anon_kb = 0, peak_kb = 0;
    while (std::getline(in, line)) {
      if (line.rfind("VmRSS:", 0) == 0) kb = std::strtod(line.c_str() + 6, nullptr);
      if (line.rfind("RssAnon:", 0) == 0) anon_kb = std::strtod(line.c_str() + 8, nullptr);
      if (line.rfind("VmHWM:", 0) == 0) peak_kb = std::strtod(line.c_str() + 6, nullptr);
    }
    state.counters["rss_MB"] = kb / 1024.0;
    state.counters["private_MB"] = anon_kb / 1024.0;
    state.counters["peak_MB"] = peak_kb / 1024.0;
    state.counters["goal_MB"] = 30;
    stop(pid);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_IdleResidentMemory)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return quelt::bench::run_with_ratios(
      argc, argv,
      {{"BM_HostStartToStatusFile/iterations:10/real_time", "BM_ProgramVersionOnly/iterations:10/real_time"}});
}
