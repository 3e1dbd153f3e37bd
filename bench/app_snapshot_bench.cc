// The app's once-a-second work: one app_snapshot_load against a running
// test host whose connection log holds 200 entries, and, for scale, the one
// status_read it starts with. No ratio: nothing else does the snapshot's
// work, so there is no twin to divide by. The host listens on free ports.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/snapshot.h"
#include "ipc/names.h"
#include "platform/local_socket.h"
#include "ratio_main.h"
#include "state/connlog.h"
#include "state/status.h"
#include "testing/free_port.h"
#include "tests/host/run_program.h"

namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path root;
  fs::path config;
  quelt::app::SnapshotOptions options;
};

Folder& folder() {
  static Folder f = [] {
    Folder out;
    std::string tmpl = (fs::temp_directory_path() / "quelt-bench-XXXXXX").string();
    out.root = ::mkdtemp(tmpl.data());
    out.config = out.root / "config";
    fs::create_directories(out.config);
    ::setenv("QUELT_CONFIG_DIR", out.config.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    for (int i = 0; i < 200; ++i) {
      quelt::ConnectionEntry e;
      e.start = 1'700'000'000 + static_cast<uint64_t>(i);
      e.secs = 60;
      e.device = "Device " + std::to_string(i);
      e.how = "token";
      e.peer = "192.168.1." + std::to_string(i % 250);
      quelt::connlog_append(e);
    }
    out.options.socket = quelt::local_socket_dir() / quelt::ipc::ipc_pipe_name(out.config);
    return out;
  }();
  return f;
}

// The test host, started once, its output dropped.
pid_t host() {
  static pid_t pid = [] {
    const fs::path program = quelt::testing::host_program();
    const std::string logs = (folder().root / "logs").string();
    const uint16_t http_port = quelt::testing::free_port(SOCK_STREAM);
    const uint16_t wt_port = quelt::testing::free_port(SOCK_DGRAM);
    const pid_t child = ::fork();
    if (child == 0) {
      ::setpgid(0, 0);
      ::setenv("QUELT_NO_MENUBAR", "1", 1);
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      std::vector<std::string> args{program.string(), "--test",
                                    "--bind",         "127.0.0.1",
                                    "--http-port",    std::to_string(http_port),
                                    "--wt-port",      std::to_string(wt_port),
                                    "--log-dir",      logs};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end && !quelt::app::app_snapshot_load(folder().options).status) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return child;
  }();
  return pid;
}

void BM_AppSnapshot(benchmark::State& state) {
  host();
  for (auto _ : state) {
    auto s = quelt::app::app_snapshot_load(folder().options);
    if (!s.status || s.history.size() != 200) state.SkipWithError("the host isn't running, or the log is short");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_AppSnapshot)->Unit(benchmark::kMicrosecond);

void BM_StatusRead(benchmark::State& state) {
  host();
  for (auto _ : state) benchmark::DoNotOptimize(quelt::status_read());
}
BENCHMARK(BM_StatusRead)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const int rc = quelt::bench::run_with_ratios(argc, argv, {});
  ::kill(host(), SIGTERM);
  ::waitpid(host(), nullptr, 0);
  fs::remove_all(folder().root);
  return rc;
}
