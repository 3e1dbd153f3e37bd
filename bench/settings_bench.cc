// Settings are read afresh by every caller, so reading and validating must
// stay cheap. References: a plain parse of the same bytes without the strict
// checks and the record mapping, and a plain write without fsync.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/atomic_file.h"
#include "ratio_main.h"
#include "settings/keys.h"
#include "settings/settings.h"

namespace {

std::string sample_file() {
  quelt::Settings s;
  s.bind = {"127.0.0.1", "::1", "tailscale"};
  s.allowed_origins = {"https://app.example.com", "http://localhost:3000"};
  s.forward_ports = {3000, 8080, 8888};
  s.name = "Front desk";
  s.relay = "https://relay.example.com";
  s.posture_os = {"macos", "windows", "linux"};
  return *quelt::settings_to_json(s);
}

void BM_SettingsFromJson(benchmark::State& state) {
  std::string bytes = sample_file();
  for (auto _ : state) benchmark::DoNotOptimize(quelt::settings_from_json(bytes));
}
BENCHMARK(BM_SettingsFromJson);

void BM_PlainJsonParse(benchmark::State& state) {
  std::string bytes = sample_file();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(bytes));
}
BENCHMARK(BM_PlainJsonParse);

void BM_SettingsSetBind(benchmark::State& state) {
  quelt::Settings s;
  for (auto _ : state) benchmark::DoNotOptimize(quelt::settings_set(s, "bind", "127.0.0.1, [::1] 10.0.0.1 tailscale"));
}
BENCHMARK(BM_SettingsSetBind);

void BM_SettingsSetHevc(benchmark::State& state) {
  quelt::Settings s;
  for (auto _ : state) benchmark::DoNotOptimize(quelt::settings_set(s, "hevc", " on "));
}
BENCHMARK(BM_SettingsSetHevc);

std::filesystem::path bench_dir() {
  static std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quelt-bench-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

void BM_AtomicWriteSynced(benchmark::State& state) {
  std::string bytes = sample_file();
  for (auto _ : state) benchmark::DoNotOptimize(quelt::write_file_atomic(bench_dir() / "settings.json", bytes));
}
BENCHMARK(BM_AtomicWriteSynced)->UseRealTime();

void BM_AtomicWriteUnsynced(benchmark::State& state) {
  std::string bytes = sample_file();
  quelt::AtomicWriteOptions quick;
  quick.sync = false;
  for (auto _ : state) benchmark::DoNotOptimize(quelt::write_file_atomic(bench_dir() / "settings.json", bytes, quick));
}
BENCHMARK(BM_AtomicWriteUnsynced)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  int rc = quelt::bench::run_with_ratios(argc, argv,
                                         {{"BM_SettingsFromJson", "BM_PlainJsonParse"},
                                          {"BM_SettingsSetBind", "BM_SettingsSetHevc"},
                                          {"BM_AtomicWriteSynced/real_time", "BM_AtomicWriteUnsynced/real_time"}});
  std::error_code ec;
  std::filesystem::remove_all(bench_dir(), ec);
  return rc;
}
