// 1080p screen content through conversion and OpenH264 with the encoder's own
// settings, beside x264 (ultrafast, zerolatency) run by ffmpeg on the same raw
// frames at the same bitrate and thread count.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench/ratio_main.h"
#include "codec/h264_decoder.h"
#include "codec/soft_encoder.h"
#include "codec/yuv.h"
#include "testmode/displays.h"

namespace {

using namespace quelt;
constexpr uint64_t kW = 1920, kH = 1080;
constexpr uint32_t kBitrate = 8'000'000, kFps = 60;
constexpr int kRawFrames = 30, kLoops = 4;  // x264 encodes 120 frames a run

// The frames both encoders see: the "anim" bench page, frame after frame.
const std::vector<CapturedFrame>& frames() {
  static const std::vector<CapturedFrame> f = [] {
    std::vector<CapturedFrame> v;
    for (int i = 0; i < kRawFrames; ++i)
      v.push_back(testmode_draw_frame(0, kW, kH, uint64_t(i), BenchMode::kAnim, 1000));
    return v;
  }();
  return f;
}

void BM_ConvertI420_1080p(benchmark::State& state) {
  const auto workers = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> y(kW * kH), u(kW * kH / 4), v(kW * kH / 4);
  (void)frames();  // drawn once, before the clock runs
  size_t i = 0;
  for (auto _ : state) {
    const auto& f = frames()[i++ % frames().size()];
    yuv_convert_i420(yuv_source(f), 1, kW, kH, y.data(), u.data(), v.data(), workers);
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["threads"] = workers;
}

void BM_OpenH264Encode1080p(benchmark::State& state) {
  auto enc = SoftEncoder::create(kW, kH, kFps, kBitrate, 1.0);
  if (!enc.ok()) {
    state.SkipWithError(enc.message().c_str());
    return;
  }
  size_t i = 0, bytes = 0;
  for (int warm = 0; warm < 3; ++warm) (void)(*enc)->encode(frames()[i++ % frames().size()], false);
  for (auto _ : state) {
    auto r = (*enc)->encode(frames()[i++ % frames().size()], false);
    if (r.ok() && *r) bytes += (*r)->bytes.size();
  }
  state.counters["fps"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["kbit_per_frame"] = double(bytes) * 8 / 1000 / double(state.iterations());
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One 720p60 stream as the host sends it: frames handed over at their pace
// (the encoder's threads sleep between them, as they do in the host), the CPU
// of conversion and encoding per second of stream, and the luma PSNR of the
// decoded stream against what the encoder was given.
void BM_Stream720p60(benchmark::State& state) {
  constexpr uint64_t w = 1280, h = 720;
  constexpr int kFrames = 300;
  std::vector<CapturedFrame> source;
  for (int i = 0; i < 60; ++i) source.push_back(testmode_draw_frame(0, w, h, uint64_t(i), BenchMode::kAnim, 1000));
  for (auto _ : state) {
    auto enc = SoftEncoder::create(w, h, kFps, 20'000'000, 1.0);
    if (!enc.ok()) {
      state.SkipWithError(enc.message().c_str());
      return;
    }
    std::vector<std::vector<uint8_t>> units(kFrames);
    const auto period = std::chrono::microseconds(1'000'000 / kFps);
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = cpu_seconds();
    for (int i = 0; i < kFrames; ++i) {
      std::this_thread::sleep_until(t0 + i * period);
      auto r = (*enc)->encode(source[size_t(i) % source.size()], i == 0);
      if (r.ok() && *r) units[size_t(i)] = std::move((*r)->bytes);
    }
    const double cpu = cpu_seconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(cpu / wall);
    state.counters["cores"] = cpu / wall;
    auto dec = H264Decoder::create();
    if (!dec.ok()) {
      state.SkipWithError(dec.message().c_str());
      return;
    }
    std::vector<uint8_t> y(w * h), u(w * h / 4), v(w * h / 4);
    double sum = 0, bytes = 0;
    int decoded = 0;
    for (int i = 0; i < kFrames; ++i) {
      bytes += double(units[size_t(i)].size());
      auto pic = (*dec)->decode(units[size_t(i)]);
      if (!pic.ok() || !*pic) continue;
      yuv_convert_i420(yuv_source(source[size_t(i) % source.size()]), 1, w, h, y.data(), u.data(), v.data(), 1);
      sum += psnr((*pic)->y, y);
      ++decoded;
    }
    if (decoded < kFrames / 2) {
      state.SkipWithError("too few frames decoded");
      return;
    }
    state.counters["psnr_y"] = sum / decoded;
    state.counters["kbit_per_frame"] = bytes * 8 / 1000 / kFrames;
  }
}

std::string raw_file() {
  static const std::string path = [] {
    auto p = std::filesystem::temp_directory_path() / ("quelt-bench-" + std::to_string(::getpid()) + ".bgra");
    std::ofstream out(p, std::ios::binary);
    for (const auto& f : frames())
      out.write(reinterpret_cast<const char*>(f.pixels.data()), std::streamsize(f.pixels.size()));
    return p.string();
  }();
  return path;
}

// The whole ffmpeg run timed per frame: raw read, BGRA to I420 and x264.
void BM_X264UltrafastReference(benchmark::State& state) {
  const std::string cmd = "ffmpeg -v error -nostdin -f rawvideo -pix_fmt bgra -s 1920x1080 -r 60 -stream_loop " +
                          std::to_string(kLoops - 1) + " -i " + raw_file() +
                          " -c:v libx264 -preset ultrafast -tune zerolatency -b:v " + std::to_string(kBitrate) +
                          " -threads 4 -f null -";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s / (kRawFrames * kLoops));
  }
  state.counters["fps"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_ConvertI420_1080p)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenH264Encode1080p)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_Stream720p60)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_X264UltrafastReference)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  int rc = quelt::bench::run_with_ratios(
      argc, argv,
      {{"BM_OpenH264Encode1080p/min_time:3.000/real_time", "BM_X264UltrafastReference/iterations:3/manual_time"},
       {"BM_ConvertI420_1080p/8/real_time", "BM_ConvertI420_1080p/1/real_time"}});
  std::filesystem::remove(raw_file());
  return rc;
}
