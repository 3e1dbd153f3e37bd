// Fragmenting a 1 MiB encoded frame into 1,200-byte datagrams (with its
// Fletcher-16), beside a plain copy of the same bytes as the reference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "bench/ratio_main.h"
#include "proto/framing.h"

namespace {

constexpr size_t kFrame = 1 << 20;

const quelt::Bytes& frame() {
  static quelt::Bytes f = [] {
    quelt::Bytes b(kFrame);
    std::mt19937 rng(1);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
  }();
  return f;
}

void BM_Fragment(benchmark::State& state) {
  for (auto _ : state) {
    auto r = quelt::proto_fragment_frame(frame(), 0, 1, 1, 0, 1200);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrame);
}

// The same number of allocations and bytes copied, without header or checksum.
void BM_CopyReference(benchmark::State& state) {
  const size_t per = 1180;
  for (auto _ : state) {
    std::vector<quelt::Bytes> out;
    out.reserve(kFrame / per + 1);
    for (size_t off = 0; off < kFrame; off += per) {
      size_t n = std::min(per, kFrame - off);
      quelt::Bytes d(n);
      std::memcpy(d.data(), frame().data() + off, n);
      out.push_back(std::move(d));
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrame);
}

void BM_Memcpy(benchmark::State& state) {
  quelt::Bytes dst(kFrame);
  const quelt::Bytes& src = frame();
  for (auto _ : state) {
    // The destination escapes and memory is clobbered after the copy, so the
    // compiler must keep the copy: nothing it writes is read otherwise.
    uint8_t* out = dst.data();
    benchmark::DoNotOptimize(out);
    std::memcpy(out, src.data(), kFrame);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrame);
}

void BM_Fletcher16(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quelt::fletcher16(frame()));
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrame);
}

BENCHMARK(BM_Fragment);
BENCHMARK(BM_CopyReference);
BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Fletcher16);

}  // namespace

int main(int argc, char** argv) {
  return quelt::bench::run_with_ratios(
      argc, argv, {{"BM_Fragment", "BM_Memcpy"}, {"BM_Fragment", "BM_CopyReference"}, {"BM_Fletcher16", "BM_Memcpy"}});
}
