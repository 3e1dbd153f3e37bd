// One audit append reads only the log's last 16 KiB for the previous hash,
// so appending to a log just under the 8 MiB rotation size should cost about
// what appending to an empty log does. The fixed number of appends keeps the
// nearly full log below the rotation size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "agents/audit.h"
#include "ratio_main.h"

namespace {

namespace fs = std::filesystem;

fs::path bench_dir() {
  static fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "quelt-bench-XXXXXX").string();
    return fs::path(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

quelt::oauth::Grant grant() {
  quelt::oauth::Grant g;
  g.id = "grant_abcdefghijklmn";
  g.domain = "agent.example";
  g.client_name = "Bench agent";
  return g;
}

// A configuration folder whose log holds `bytes` bytes of earlier lines.
void seed(const std::string& name, size_t bytes) {
  fs::path dir = bench_dir() / name;
  fs::create_directories(dir);
  ::setenv("QUELT_CONFIG_DIR", dir.c_str(), 1);
  fs::remove(quelt::agent_audit_path());
  auto g = grant();
  while (fs::exists(quelt::agent_audit_path()) ? fs::file_size(quelt::agent_audit_path()) < bytes : bytes > 0) {
    // Big lines fill the log quickly; the chain stays whole.
    (void)quelt::agent_audit_append(g, "click", std::string(60000, 'x'), std::nullopt, true);
  }
  (void)quelt::agent_audit_append(g, "click", "a short last line", std::nullopt, true);
}

constexpr int kAppends = 1000;  // about 230 KiB of lines

void append_loop(benchmark::State& state) {
  auto g = grant();
  for (auto _ : state) (void)quelt::agent_audit_append(g, "click", "pressed Save", std::string("Notes"), true);
  if (fs::exists(quelt::agent_audit_rotated_path())) state.SkipWithError("the log rotated");
}

void BM_AppendToNearlyFullLog(benchmark::State& state) {
  seed("full", quelt::kAuditRotateBytes - 512 * 1024);
  append_loop(state);
}
BENCHMARK(BM_AppendToNearlyFullLog)->UseRealTime()->Iterations(kAppends);

void BM_AppendToEmptyLog(benchmark::State& state) {
  seed("empty", 0);
  append_loop(state);
}
BENCHMARK(BM_AppendToEmptyLog)->UseRealTime()->Iterations(kAppends);

}  // namespace

int main(int argc, char** argv) {
  int rc = quelt::bench::run_with_ratios(
      argc, argv,
      {{"BM_AppendToNearlyFullLog/iterations:1000/real_time", "BM_AppendToEmptyLog/iterations:1000/real_time"}});
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return rc;
}
