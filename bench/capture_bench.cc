// Capture-side costs: the mailbox hand-off, drawing a test frame and scaling
// a display picture to a thumbnail, each beside a plain reference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "bench/ratio_main.h"
#include "capture/frame_mailbox.h"
#include "capture/thumbs.h"
#include "testmode/displays.h"

namespace {

using namespace quelt;
constexpr uint64_t kW = 1920, kH = 1080;

// One put and one take of a 1080p picture, buffers circulating as in the pipeline.
void BM_MailboxHandoff(benchmark::State& state) {
  auto mb = FrameMailbox::make();
  std::optional<CapturedFrame> held;
  for (auto _ : state) {
    auto buf = mb->take_buffer();
    buf.resize(kW * kH * 4);
    CapturedFrame f;
    f.pixels = std::move(buf);
    mb->put(std::move(f));
    auto t = mb->take_wait(std::chrono::nanoseconds(0));
    if (held) mb->return_buffer(std::move(held->pixels));
    held = std::move(t.frame);
  }
}

// The same exchange through a bare mutex: the floor for a locked hand-off.
void BM_MutexSwapReference(benchmark::State& state) {
  std::mutex mu;
  std::vector<uint8_t> a(kW * kH * 4), slot;
  for (auto _ : state) {
    {
      std::lock_guard l(mu);
      slot.swap(a);
    }
    {
      std::lock_guard l(mu);
      a.swap(slot);
    }
    benchmark::DoNotOptimize(a.data());
  }
}

// Hand-off across two threads: the producer puts, the consumer waits and takes.
void BM_MailboxCrossThread(benchmark::State& state) {
  auto mb = FrameMailbox::make();
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> taken{0};
  std::thread consumer([&] {
    while (!stop) {
      auto t = mb->take_wait(std::chrono::milliseconds(10));
      if (t.frame) {
        mb->return_buffer(std::move(t.frame->pixels));
        ++taken;
      }
    }
  });
  for (auto _ : state) {
    auto buf = mb->take_buffer();
    buf.resize(64);
    CapturedFrame f;
    f.pixels = std::move(buf);
    mb->put(std::move(f));
  }
  stop = true;
  consumer.join();
  state.counters["taken"] = double(taken);
}

// A target thread's frame in the "anim" bench mode: the page under last
// frame's square and stamp put back, then the new square and stamp.
void BM_DrawBenchFrame1080p(benchmark::State& state) {
  uint64_t counter = 0;
  TestCanvas canvas;
  for (auto _ : state) {
    const auto& f = canvas.draw(0, kW, kH, ++counter, BenchMode::kAnim, 1234);
    benchmark::DoNotOptimize(f.pixels.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

// The same frame drawn whole: page copy, square and stamp, as the first frame after a change.
void BM_DrawBenchFrameWhole1080p(benchmark::State& state) {
  uint64_t counter = 0;
  CapturedFrame f;
  for (auto _ : state) {
    testmode_draw_into(f, 0, kW, kH, ++counter, BenchMode::kAnim, 1234);
    benchmark::DoNotOptimize(f.pixels.data());
  }
}

// The "scroll" mode moves every row, so each frame copies the whole page.
void BM_DrawScrollFrame1080p(benchmark::State& state) {
  uint64_t counter = 0;
  TestCanvas canvas;
  for (auto _ : state) {
    const auto& f = canvas.draw(0, kW, kH, ++counter, BenchMode::kScroll, 1234);
    benchmark::DoNotOptimize(f.pixels.data());
  }
}

// Drawing every pixel afresh, as a thread without a canvas would.
void BM_DrawPlainFrame1080p(benchmark::State& state) {
  uint64_t counter = 0;
  CapturedFrame f;
  for (auto _ : state) {
    testmode_draw_into(f, 0, kW, kH, ++counter, BenchMode::kNone, 0);
    benchmark::DoNotOptimize(f.pixels.data());
  }
}

// Copying one 1080p picture: what drawing a page-based frame costs at least.
void BM_CopyFrameReference(benchmark::State& state) {
  std::vector<uint8_t> src(kW * kH * 4, 7), dst(kW * kH * 4);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BM_Thumbnail1080pTo320x200(benchmark::State& state) {
  auto f = testmode_draw_frame(0, kW, kH, 1, BenchMode::kNoise, 0);
  for (auto _ : state) {
    auto t = thumbs_scale_frame(f.pixels, kW, kH, kW * 4, {320, 200});
    benchmark::DoNotOptimize(t->pixels.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

// Reading every source byte once: the floor for a box filter.
void BM_SumReference(benchmark::State& state) {
  auto f = testmode_draw_frame(0, kW, kH, 1, BenchMode::kNoise, 0);
  for (auto _ : state) {
    uint64_t s = 0;
    for (uint8_t b : f.pixels) s += b;
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

BENCHMARK(BM_MailboxHandoff);
BENCHMARK(BM_MutexSwapReference);
BENCHMARK(BM_MailboxCrossThread)->UseRealTime();
BENCHMARK(BM_DrawBenchFrame1080p);
BENCHMARK(BM_DrawBenchFrameWhole1080p);
BENCHMARK(BM_DrawScrollFrame1080p);
BENCHMARK(BM_DrawPlainFrame1080p);
BENCHMARK(BM_CopyFrameReference);
BENCHMARK(BM_Thumbnail1080pTo320x200);
BENCHMARK(BM_SumReference);

}  // namespace

int main(int argc, char** argv) {
  return quelt::bench::run_with_ratios(argc, argv,
                                       {{"BM_MailboxHandoff", "BM_MutexSwapReference"},
                                        {"BM_DrawBenchFrame1080p", "BM_CopyFrameReference"},
                                        {"BM_DrawBenchFrameWhole1080p", "BM_CopyFrameReference"},
                                        {"BM_DrawScrollFrame1080p", "BM_CopyFrameReference"},
                                        {"BM_Thumbnail1080pTo320x200", "BM_SumReference"}});
}
