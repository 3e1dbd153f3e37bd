// A 60-second 1080p recording's frames through the recording sink and the MP4
// writer, against plain write() calls of the same bytes in the same run; and
// finishing long recordings (the index with tens of thousands of entries)
// against writing and flushing the same number of bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench/ratio_main.h"
#include "codec/soft_encoder.h"
#include "recording/mp4_writer.h"
#include "recording/recorder.h"
#include "testmode/displays.h"

namespace {

using namespace quelt;
constexpr uint64_t kW = 1920, kH = 1080;
constexpr size_t kFps = 60, kSeconds = 60, kDistinct = 120;

std::filesystem::path bench_dir() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quelt-bench-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

// 120 encoded frames of the animated test page (a keyframe every 2 s once
// cycled), repeated for a minute at 60 frames a second.
const std::vector<EncodedFrame>& minute_of_frames() {
  static const std::vector<EncodedFrame> all = [] {
    std::vector<EncodedFrame> distinct;
    auto enc = SoftEncoder::create(kW, kH, kFps, 8'000'000, 1.0);
    for (size_t i = 0; enc.ok() && i < kDistinct; ++i) {
      auto unit = (*enc)->encode(testmode_draw_frame(0, kW, kH, i, BenchMode::kAnim, 1000), i == 0);
      if (!unit.ok() || !*unit) continue;
      EncodedFrame f;
      f.data = std::move((*unit)->bytes);
      f.keyframe = (*unit)->keyframe;
      distinct.push_back(std::move(f));
    }
    std::vector<EncodedFrame> out;
    for (size_t i = 0; !distinct.empty() && i < kFps * kSeconds; ++i) {
      EncodedFrame f = distinct[i % distinct.size()];
      f.timestamp_us = i * 1'000'000 / kFps;
      out.push_back(std::move(f));
    }
    return out;
  }();
  return all;
}

void BM_RecordMinute1080p(benchmark::State& state) {
  const auto& frames = minute_of_frames();
  uint64_t bytes = 0;
  for (auto _ : state) {
    auto r = recorder_new(bench_dir(), "bench");
    for (const auto& f : frames) {
      if (!recorder_sink_frame(*r, f).ok()) state.SkipWithError("sink failed");
    }
    std::filesystem::path path = r->writer ? r->writer->path() : std::filesystem::path();
    r->writer.reset();  // flushed and closed; finishing is measured on its own
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  for (const auto& f : frames) bytes += f.data.size();
  state.counters["per_frame"] = benchmark::Counter(
      static_cast<double>(frames.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_PlainWriteMinute1080p(benchmark::State& state) {
  const auto& frames = minute_of_frames();
  uint64_t bytes = 0;
  const auto path = bench_dir() / "plain.bin";
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (const auto& f : frames) {
      if (::write(fd, f.data.data(), f.data.size()) != static_cast<ssize_t>(f.data.size()))
        state.SkipWithError("write");
    }
    ::close(fd);
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  for (const auto& f : frames) bytes += f.data.size();
  state.counters["per_frame"] = benchmark::Counter(
      static_cast<double>(frames.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Sample facts of a recording of `minutes` at 60 frames a second, a keyframe every 2 s.
std::vector<Mp4Sample> long_samples(int64_t minutes) {
  std::vector<Mp4Sample> s;
  for (uint64_t i = 0; i < static_cast<uint64_t>(minutes) * 60 * kFps; ++i)
    s.push_back({i * 1'000'000 / kFps, static_cast<uint32_t>(20'000 + i % 7), i % 120 == 0});
  return s;
}

const std::vector<uint8_t> kSps = {0x67, 0x42, 0xC0, 0x28, 0xDA, 0x01, 0xE0, 0x08, 0x9F, 0x96};
const std::vector<uint8_t> kPps = {0x68, 0xCE, 0x3C, 0x80};

void BM_FinishLongRecording(benchmark::State& state) {
  const auto samples = long_samples(state.range(0));
  const auto path = bench_dir() / "long.mp4";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    auto w = mp4_writer_create(path, kSps, kPps);
    if (!w.ok()) {
      state.SkipWithError(w.message().c_str());
      break;
    }
    // Only the facts matter to the index; one small sample stands for each.
    for (const auto& s : samples) (void)mp4_writer_append(**w, std::vector<uint8_t>(1, 0), s.time, s.key);
    state.ResumeTiming();
    if (!mp4_write_moov(std::move(*w)).ok()) state.SkipWithError("finish failed");
  }
  state.counters["samples"] = static_cast<double>(samples.size());
  state.counters["moov_bytes"] = static_cast<double>(mp4_moov_build(kSps, kPps, samples).size());
}

// The same number of bytes as the index, written and flushed twice.
void BM_WriteAndFlushIndexBytes(benchmark::State& state) {
  const auto samples = long_samples(state.range(0));
  const std::vector<uint8_t> bytes(mp4_moov_build(kSps, kPps, samples).size(), 1);
  const auto path = bench_dir() / "flat.bin";
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) state.SkipWithError("write");
    ::fsync(fd);
    if (::pwrite(fd, bytes.data(), 8, 0) != 8) state.SkipWithError("pwrite");
    ::fsync(fd);
    ::close(fd);
  }
}

BENCHMARK(BM_RecordMinute1080p)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_PlainWriteMinute1080p)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_FinishLongRecording)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteAndFlushIndexBytes)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  int rc = quelt::bench::run_with_ratios(
      argc, argv,
      {{"BM_RecordMinute1080p/min_time:3.000/real_time", "BM_PlainWriteMinute1080p/min_time:3.000/real_time"},
       {"BM_FinishLongRecording/10/real_time", "BM_WriteAndFlushIndexBytes/10/real_time"},
       {"BM_FinishLongRecording/60/real_time", "BM_WriteAndFlushIndexBytes/60/real_time"}});
  std::error_code ec;
  std::filesystem::remove_all(bench_dir(), ec);
  return rc;
}
