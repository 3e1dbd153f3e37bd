// The viewer's decode of a 1080p stream: OpenH264 decoding plus the BT.601
// conversion to a BGRA picture, beside OpenH264's decode alone on the same
// access units in the same run.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/anim_stream.h"
#include "bench/ratio_main.h"
#include "codec/h264_decoder.h"
#include "viewer/decode.h"

namespace {

using namespace quelt;
const std::vector<std::vector<uint8_t>>& units() { return bench::anim_1080p_units(); }

void BM_OpenH264DecodeAlone1080p(benchmark::State& state) {
  auto dec = H264Decoder::create();
  if (!dec.ok() || units().empty()) {
    state.SkipWithError("no decoder or no stream");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    auto pic = (*dec)->decode_view(units()[i++ % units().size()]);
    benchmark::DoNotOptimize(pic);
  }
}

void BM_ViewerDecodeToBgra1080p(benchmark::State& state) {
  auto dec = H264Decoder::create();
  if (!dec.ok() || units().empty()) {
    state.SkipWithError("no decoder or no stream");
    return;
  }
  viewer::PicturePool pool;  // as the decoder slot keeps one
  size_t i = 0, pictures = 0;
  for (auto _ : state) {
    const auto& unit = units()[i++ % units().size()];
    auto pic = viewer::h264_decode(**dec, ByteView(unit.data(), unit.size()), &pool);
    if (pic.ok() && *pic) ++pictures;
    benchmark::DoNotOptimize(pic);
  }
  state.counters["pictures"] = double(pictures);
}

// The conversion alone, on one decoded picture.
void BM_I420ToBgra1080p(benchmark::State& state) {
  auto dec = H264Decoder::create();
  if (!dec.ok() || units().empty()) {
    state.SkipWithError("no decoder or no stream");
    return;
  }
  auto pic = (*dec)->decode(units()[0]);
  if (!pic.ok() || !*pic) {
    state.SkipWithError("no picture");
    return;
  }
  const I420Picture& p = **pic;
  std::vector<uint8_t> out(p.width * p.height * 4);
  for (auto _ : state) {
    viewer::i420_to_bgra(p.y.data(), int(p.width), p.u.data(), p.v.data(), int(p.width / 2), uint32_t(p.width),
                         uint32_t(p.height), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BM_I420ToBgra1080p)->Unit(benchmark::kMillisecond)->MinTime(1)->UseRealTime();
BENCHMARK(BM_OpenH264DecodeAlone1080p)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_ViewerDecodeToBgra1080p)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return quelt::bench::run_with_ratios(argc, argv,
                                       {{"BM_ViewerDecodeToBgra1080p/min_time:3.000/real_time",
                                         "BM_OpenH264DecodeAlone1080p/min_time:3.000/real_time"}});
}
