// Every viewer admission looks its token up in access.json afresh, and every
// change re-reads, prunes and rewrites the whole file under its lock.
// References: a plain parse of the same bytes, and a bare synced atomic write
// of the same bytes; a failed guess should cost a look-up, not a write.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "access/links.h"
#include "access/passes.h"
#include "access/records.h"
#include "access/store.h"
#include "base/atomic_file.h"
#include "ratio_main.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPasses = 200;

fs::path bench_dir() {
  static fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "quelt-bench-XXXXXX").string();
    return fs::path(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

// A store of kPasses valid passes; the token of the last one.
std::string seed(const fs::path& path) {
  quelt::AccessStore store;
  std::string last;
  for (int i = 0; i < kPasses; ++i) {
    last = *quelt::access_new_token();
    quelt::Pass p;
    p.hash = quelt::token_sha256_hex(last);
    p.expires = quelt::access_now() + 86'400;
    p.created = quelt::access_now();
    p.device = "Chrome on Windows " + std::to_string(i);
    store.passes.push_back(p);
  }
  (void)quelt::write_file_atomic(path, *quelt::access_store_write(store));
  return last;
}

void BM_FindPass(benchmark::State& state) {
  fs::path path = bench_dir() / "find" / "access.json";
  std::string token = seed(path);
  for (auto _ : state) benchmark::DoNotOptimize(quelt::access_find_pass(path, token));
}
BENCHMARK(BM_FindPass);

void BM_PlainJsonParse(benchmark::State& state) {
  fs::path path = bench_dir() / "plain" / "access.json";
  seed(path);
  std::string bytes = *quelt::read_file(path).bytes;
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(bytes));
}
BENCHMARK(BM_PlainJsonParse);

// A change: revoking an id that matches nothing still re-reads, prunes and
// rewrites the store of kPasses passes.
void BM_LockedChange(benchmark::State& state) {
  fs::path path = bench_dir() / "change" / "access.json";
  seed(path);
  for (auto _ : state) benchmark::DoNotOptimize(quelt::access_revoke_pass_by_id(path, "zzzz"));
}
BENCHMARK(BM_LockedChange)->UseRealTime();

void BM_AtomicWriteSynced(benchmark::State& state) {
  fs::path path = bench_dir() / "write" / "access.json";
  seed(path);
  std::string bytes = *quelt::read_file(path).bytes;
  for (auto _ : state) benchmark::DoNotOptimize(quelt::write_file_atomic(path, bytes));
}
BENCHMARK(BM_AtomicWriteSynced)->UseRealTime();

void BM_FailedRedeem(benchmark::State& state) {
  fs::path path = bench_dir() / "guess" / "access.json";
  seed(path);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        quelt::access_redeem_magic_link(path, "0123456789abcdef0123456789abcdef", "Chrome on Linux", "192.0.2.1"));
  }
}
BENCHMARK(BM_FailedRedeem)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  int rc = quelt::bench::run_with_ratios(argc, argv,
                                         {{"BM_FindPass", "BM_PlainJsonParse"},
                                          {"BM_LockedChange/real_time", "BM_AtomicWriteSynced/real_time"},
                                          {"BM_FailedRedeem/real_time", "BM_LockedChange/real_time"}});
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return rc;
}
