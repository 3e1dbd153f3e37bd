// Zipping a folder for download: 1,000 small files, and one 1 GiB file,
// through the streamed zip writer and its chunk channel, beside `zip -1 -r`
// of the same folders writing to a pipe in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>

#include "bench/ratio_main.h"
#include "files/zip_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kSmallFiles = 1000;
constexpr size_t kLargeBytes = 1u << 30;

// Text-like bytes: words drawn from a small vocabulary, so that Deflate has
// real work and real gains, as with documents and source code.
std::string text_like(std::mt19937& rng, size_t n) {
  static const char* kWords[] = {"the ",  "file ",  "host ", "viewer ", "zip ",  "folder ", "stream ", "data ",
                                 "4096 ", "quelt ", "\n",    "chunk ",  "name ", "size ",   "time ",   "error "};
  std::string out;
  out.reserve(n + 16);
  while (out.size() < n) out += kWords[rng() % 16];
  out.resize(n);
  return out;
}

struct Fixture {
  fs::path base;
  fs::path small, large;
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "quelt-bench-zip-XXXXXX").string();
    base = ::mkdtemp(tmpl.data());
    small = base / "small";
    large = base / "large";
    fs::create_directories(small);
    fs::create_directories(large);
    std::mt19937 rng(1);
    for (size_t i = 0; i < kSmallFiles; ++i) {
      // 1 to 16 KiB; every tenth a picture-like name that is stored.
      std::string name = "f" + std::to_string(i) + (i % 10 == 0 ? ".jpg" : ".txt");
      std::ofstream(small / name, std::ios::binary) << text_like(rng, 1024 + rng() % (15 * 1024));
    }
    std::ofstream out(large / "big.log", std::ios::binary);
    for (size_t done = 0; done < kLargeBytes; done += 1 << 20) out << text_like(rng, 1 << 20);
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

uint64_t folder_bytes(const fs::path& p) {
  uint64_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(p)) {
    if (e.is_regular_file()) n += e.file_size();
  }
  return n;
}

void zip_ours(benchmark::State& state, const fs::path& folder) {
  uint64_t in = folder_bytes(folder), out = 0;
  for (auto _ : state) {
    std::promise<bool> ended;
    auto body = quelt::files::zip_download_start(fixture().base, folder,
                                                 [&](const quelt::Result<void>& r) { ended.set_value(r.ok()); });
    out = 0;
    for (;;) {
      std::promise<quelt::web::BodyStream::Piece> p;
      body->next([&](quelt::web::BodyStream::Piece piece) { p.set_value(std::move(piece)); });
      auto piece = p.get_future().get();
      if (!piece || !*piece) break;
      out += (*piece)->size();
    }
    if (!ended.get_future().get()) state.SkipWithError("zip failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(in * state.iterations()));
  state.counters["ratio_out_in"] = static_cast<double>(out) / static_cast<double>(in);
}

void zip_reference(benchmark::State& state, const fs::path& folder) {
  uint64_t in = folder_bytes(folder);
  std::string cmd = "cd '" + folder.parent_path().string() + "' && zip -q -1 -r - '" + folder.filename().string() +
                    "' | wc -c > '" + (fixture().base / "ref-size").string() + "'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("zip failed");
  }
  std::ifstream size(fixture().base / "ref-size");
  double out = 0;
  size >> out;
  state.SetBytesProcessed(static_cast<int64_t>(in * state.iterations()));
  state.counters["ratio_out_in"] = out / static_cast<double>(in);
}

void BM_ZipSmallFiles(benchmark::State& s) { zip_ours(s, fixture().small); }
void BM_ZipSmallFilesZipTool(benchmark::State& s) { zip_reference(s, fixture().small); }
void BM_ZipLargeFile(benchmark::State& s) { zip_ours(s, fixture().large); }
void BM_ZipLargeFileZipTool(benchmark::State& s) { zip_reference(s, fixture().large); }

BENCHMARK(BM_ZipSmallFiles)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ZipSmallFilesZipTool)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ZipLargeFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ZipLargeFileZipTool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return quelt::bench::run_with_ratios(
      argc, argv,
      {{"BM_ZipSmallFiles/iterations:5/real_time", "BM_ZipSmallFilesZipTool/iterations:5/real_time"},
       {"BM_ZipLargeFile/iterations:3/real_time", "BM_ZipLargeFileZipTool/iterations:3/real_time"}});
}
