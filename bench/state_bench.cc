// The host appends to the connection log at every session's end and rewrites
// status.json every second. The log's append re-reads the file to decide on a
// trim, so its cost is measured against a bare append of the same line;
// reading the last 200 entries against reading the file's bytes; a status
// tick against writing its bytes alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/atomic_file.h"
#include "base/json_io.h"
#include "ratio_main.h"
#include "state/connlog.h"
#include "state/status.h"

namespace {

namespace fs = std::filesystem;

fs::path bench_dir() {
  static fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "quelt-bench-XXXXXX").string();
    fs::path made(::mkdtemp(tmpl.data()));
    ::setenv("QUELT_CONFIG_DIR", made.c_str(), 1);
    return made;
  }();
  return dir;
}

quelt::ConnectionEntry sample_entry(uint64_t start) {
  return quelt::ConnectionEntry{start, 754, "Pixel 8", "guest", false, "192.168.1.20", "view only"};
}

// A log of `lines` lines, as a host has after some weeks.
void fill_log(size_t lines) {
  std::ofstream out(quelt::connlog_path(), std::ios::binary | std::ios::trunc);
  for (size_t i = 0; i < lines; ++i) out << quelt::connection_entry_line(sample_entry(1700000000 + i)) << '\n';
}

void BM_ConnlogAppend(benchmark::State& state) {
  bench_dir();
  fill_log(3000);
  uint64_t n = 0;
  for (auto _ : state) quelt::connlog_append(sample_entry(1800000000 + n++));
}
BENCHMARK(BM_ConnlogAppend)->UseRealTime();

void BM_PlainAppendLine(benchmark::State& state) {
  bench_dir();
  fill_log(3000);
  std::string line = quelt::connection_entry_line(sample_entry(1800000000)) + "\n";
  for (auto _ : state) {
    int fd = ::open(quelt::connlog_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    ::close(fd);
  }
}
BENCHMARK(BM_PlainAppendLine)->UseRealTime();

void BM_ConnlogRead200(benchmark::State& state) {
  bench_dir();
  fill_log(3000);
  for (auto _ : state) benchmark::DoNotOptimize(quelt::connlog_read(200));
}
BENCHMARK(BM_ConnlogRead200);

void BM_ReadLogBytes(benchmark::State& state) {
  bench_dir();
  fill_log(3000);
  for (auto _ : state) benchmark::DoNotOptimize(quelt::read_file(quelt::connlog_path()));
}
BENCHMARK(BM_ReadLogBytes);

void BM_StatusTick(benchmark::State& state) {
  bench_dir();
  quelt::status_detail::store_initial("https://host.example:8443/");
  for (auto _ : state) quelt::status_detail::write_tick();
}
BENCHMARK(BM_StatusTick)->UseRealTime();

void BM_WriteStatusBytes(benchmark::State& state) {
  bench_dir();
  quelt::status_detail::store_initial("https://host.example:8443/");
  std::string bytes = quelt::status_file_text(*quelt::status_snapshot());
  quelt::AtomicWriteOptions quick;
  quick.sync = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quelt::write_file_atomic(bench_dir() / "status.json", bytes, quick));
  }
}
BENCHMARK(BM_WriteStatusBytes)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  int rc = quelt::bench::run_with_ratios(argc, argv,
                                         {{"BM_ConnlogAppend/real_time", "BM_PlainAppendLine/real_time"},
                                          {"BM_ConnlogRead200", "BM_ReadLogBytes"},
                                          {"BM_StatusTick/real_time", "BM_WriteStatusBytes/real_time"}});
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return rc;
}
