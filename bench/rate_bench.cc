// The per-datagram cost of pacing a viewer: recording each frame in the
// send-rate estimator, storing its datagrams for resends, publishing the
// display masks and applying the viewer's acknowledgement, beside handing the
// same datagrams to a plain bounded queue (copy and push) in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <vector>

#include "bench/ratio_main.h"
#include "rate/pacer.h"

namespace {

using namespace quelt::rate;

constexpr size_t kDatagram = 1200;
constexpr size_t kPerFrame = 50;  // a 60 KB frame
constexpr auto kFramePeriod = std::chrono::microseconds(16'667);

std::vector<Datagram> cut(const std::vector<uint8_t>& frame) {
  std::vector<Datagram> out;
  out.reserve(kPerFrame);
  for (size_t i = 0; i < kPerFrame; ++i) {
    Datagram d(kDatagram);
    std::memcpy(d.data(), frame.data() + i * kDatagram, kDatagram);
    out.push_back(std::move(d));
  }
  return out;
}

// What the session does per frame: estimator, store, masks, the ack of the
// previous frame and the 8 ms tick's progress report.
void BM_PacedFrame(benchmark::State& state) {
  std::vector<uint8_t> frame(kDatagram * kPerFrame, 0x5A);
  FlowMaskBoard board;
  VideoDemandMap demand;
  VideoPacer pacer(board, 1, demand.link());
  Instant now{};
  uint32_t seq = 0;
  for (auto _ : state) {
    now += kFramePeriod;
    pacer.before_frame(true, 0, now);
    auto datagrams = cut(frame);
    pacer.after_frame(0, seq, kDatagram * kPerFrame, now);
    pacer.store_frame(0, seq, std::move(datagrams), now);
    pacer.on_ack(FrameAck{0, seq, std::chrono::microseconds(500)}, now + std::chrono::milliseconds(5));
    pacer.tick_8ms(5, 0, true, now + std::chrono::milliseconds(8));
    ++seq;
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kPerFrame));
}

// Reference: the same datagrams copied and pushed into a queue bounded like the store.
void BM_QueueReference(benchmark::State& state) {
  std::vector<uint8_t> frame(kDatagram * kPerFrame, 0x5A);
  std::deque<std::vector<Datagram>> queue;
  size_t bytes = 0;
  for (auto _ : state) {
    auto datagrams = cut(frame);
    bytes += kDatagram * kPerFrame;
    queue.push_back(std::move(datagrams));
    while (bytes > kRetransmitMaxBytes) {
      bytes -= kDatagram * kPerFrame;
      queue.pop_front();
    }
    benchmark::DoNotOptimize(queue.back().data());
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kPerFrame));
}

// The bookkeeping alone (estimator, masks, ack, tick, no datagrams), beside
// cutting the frame into its datagrams, which the sender does anyway.
void BM_PacingBookkeeping(benchmark::State& state) {
  FlowMaskBoard board;
  VideoDemandMap demand;
  VideoPacer pacer(board, 1, demand.link());
  Instant now{};
  uint32_t seq = 0;
  for (auto _ : state) {
    now += kFramePeriod;
    pacer.before_frame(true, 0, now);
    pacer.after_frame(0, seq, kDatagram * kPerFrame, now);
    pacer.on_ack(FrameAck{0, seq, std::chrono::microseconds(500)}, now + std::chrono::milliseconds(5));
    pacer.tick_8ms(5, 0, true, now + std::chrono::milliseconds(8));
    ++seq;
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kPerFrame));
}

void BM_CutReference(benchmark::State& state) {
  std::vector<uint8_t> frame(kDatagram * kPerFrame, 0x5A);
  for (auto _ : state) {
    auto datagrams = cut(frame);
    benchmark::DoNotOptimize(datagrams.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kPerFrame));
}

// One resend of one fragment from a full store, beside copying that datagram.
void BM_ResendOne(benchmark::State& state) {
  std::vector<uint8_t> frame(kDatagram * kPerFrame, 0x5A);
  RetransmitStore store;
  Instant now{};
  for (uint32_t s = 0; s < 120; ++s) retransmit_store_insert(store, 0, s, cut(frame), now);
  uint32_t i = 0;
  for (auto _ : state) {
    // Spread over frames and fragments so that the 250 ms rule never refuses;
    // the budget window restarts each iteration.
    now += std::chrono::seconds(1);
    const uint16_t idx[] = {uint16_t(i % kPerFrame)};
    auto got = retransmit_find(store, 0, 100 + i % 20, idx, now);
    benchmark::DoNotOptimize(got->data());
    ++i;
  }
}

void BM_CopyOneReference(benchmark::State& state) {
  Datagram d(kDatagram, 0x5A);
  for (auto _ : state) {
    Datagram copy = d;
    copy[1] |= kResentFlag;
    benchmark::DoNotOptimize(copy.data());
  }
}

BENCHMARK(BM_PacedFrame);
BENCHMARK(BM_QueueReference);
BENCHMARK(BM_PacingBookkeeping);
BENCHMARK(BM_CutReference);
BENCHMARK(BM_ResendOne);
BENCHMARK(BM_CopyOneReference);

}  // namespace

int main(int argc, char** argv) {
  return quelt::bench::run_with_ratios(argc, argv,
                                       {{"BM_PacedFrame", "BM_QueueReference"},
                                        {"BM_PacingBookkeeping", "BM_CutReference"},
                                        {"BM_ResendOne", "BM_CopyOneReference"}});
}
