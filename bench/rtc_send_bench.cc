// The WebRTC send path of one second of 1080p test-pattern video encoded at
// 8 Mb/s and 30 frames a second: packetizing (RFC 6184), the chain (the
// retransmission history, transport-wide numbers, pacing, sender reports,
// the estimator fed with transport-wide feedback every 100 ms) and SRTP,
// against OpenH264 encoding the same second of frames in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codec/soft_encoder.h"
#include "rtc/chain.h"
#include "rtc/rtcp.h"
#include "rtc/srtp.h"
#include "rtc/track_packetizer.h"
#include "testmode/displays.h"

namespace {

using namespace quelt;
using namespace quelt::rtc;
constexpr uint64_t kW = 1920, kH = 1080;
constexpr uint32_t kBitrate = 8'000'000, kFps = 30;

const std::vector<CapturedFrame>& pictures() {
  static const std::vector<CapturedFrame> p = [] {
    std::vector<CapturedFrame> v;
    for (uint32_t i = 0; i < kFps; ++i) v.push_back(testmode_draw_frame(0, kW, kH, i, BenchMode::kAnim, i * 33));
    return v;
  }();
  return p;
}

// One second of encoded video, a keyframe first.
const std::vector<std::vector<uint8_t>>& second_of_video() {
  static const std::vector<std::vector<uint8_t>> units = [] {
    std::vector<std::vector<uint8_t>> out;
    auto enc = SoftEncoder::create(kW, kH, kFps, kBitrate, 1.0).value();
    for (uint32_t i = 0; i < kFps; ++i) {
      auto u = enc->encode(pictures()[i], i == 0);
      if (u.ok() && *u) out.push_back((*u)->bytes);
    }
    return out;
  }();
  return units;
}

// SRTP and the count of what would go out; the packets' feedback is made as
// a browser would send it.
struct Wire : PacketSink {
  std::unique_ptr<SrtpSession> srtp =
      SrtpSession::create({SrtpProfile::kAeadAes128Gcm, std::vector<uint8_t>(28, 7), std::vector<uint8_t>(28, 9)})
          .value();
  std::vector<uint8_t> scratch;
  std::vector<TwccStatus> arrived;
  int64_t arrival_us = 0;
  uint64_t bytes = 0;
  void send_rtp(const OutPacket& p) override {
    scratch.assign(p.bytes->begin(), p.bytes->end());
    put_u16(scratch.data() + p.twcc_offset, p.transport_sequence);
    if (srtp->protect_rtp(scratch).ok()) bytes += scratch.size();
    arrived.push_back({p.transport_sequence, true, arrival_us += 800});
  }
  void send_rtcp(std::span<const uint8_t> c) override {
    scratch.assign(c.begin(), c.end());
    if (srtp->protect_rtcp(scratch).ok()) bytes += scratch.size();
  }
};

void BM_SendPath_1s(benchmark::State& state) {
  const auto& units = second_of_video();
  uint64_t video_bytes = 0;
  for (const auto& u : units) video_bytes += u.size();
  Wire wire;
  Instant now = Instant{} + std::chrono::hours(1);
  Chain chain(wire, std::make_shared<BitrateCell>(), now);
  ChainTrack t;
  t.ssrc = 1111;
  t.rtx = {2222, 0, {9, 4}, "0"};
  t.rtx_payload_types = {{116, 117}};
  t.cname = "bench";
  chain.add_track(std::move(t));
  TrackPacketizer track(1111, 0, 0, {9, 4}, "0");
  std::vector<uint8_t> feedback;
  for (auto _ : state) {
    for (size_t i = 0; i < units.size(); ++i) {
      for (auto& p : track.packetize(units[i], std::chrono::microseconds(33'333), 116)) chain.write(std::move(p), now);
      // The pacer's ticks within the frame's 33 ms.
      for (int k = 0; k < 7; ++k) {
        now += std::chrono::microseconds(4'762);
        chain.tick(now);
      }
      if (i % 3 == 2 && !wire.arrived.empty()) {
        feedback.clear();
        twcc_write(feedback, 1, 1111, uint8_t(i), wire.arrived);
        wire.arrived.clear();
        chain.on_rtcp(feedback, now);
      }
    }
  }
  state.counters["video_Mbps"] = double(video_bytes) * 8 / 1e6;
  state.counters["wire_MB"] = double(wire.bytes) / 1e6;
  state.counters["target_Mbps"] = chain.estimator().target() / 1e6;
}

void BM_OpenH264Encode_1s(benchmark::State& state) {
  auto enc = SoftEncoder::create(kW, kH, kFps, kBitrate, 1.0);
  if (!enc.ok()) {
    state.SkipWithError(enc.message().c_str());
    return;
  }
  (void)pictures();
  for (auto _ : state) {
    for (uint32_t i = 0; i < kFps; ++i) {
      auto u = (*enc)->encode(pictures()[i], i == 0);
      benchmark::DoNotOptimize(u);
    }
  }
}

// CPU time of the whole process: the encoder may use threads of its own.
BENCHMARK(BM_SendPath_1s)->Unit(benchmark::kMillisecond)->MinTime(2)->MeasureProcessCPUTime();
BENCHMARK(BM_OpenH264Encode_1s)->Unit(benchmark::kMillisecond)->MinTime(2)->MeasureProcessCPUTime();

class CpuReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) cpu_[r.run_name.function_name] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  double cpu(const std::string& name) const {
    auto it = cpu_.find(name);
    return it == cpu_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CpuReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double send = reporter.cpu("BM_SendPath_1s"), encode = reporter.cpu("BM_OpenH264Encode_1s");
  if (send > 0 && encode > 0) {
    std::printf("ratio BM_SendPath_1s / BM_OpenH264Encode_1s (CPU): %.3f (the send path costs %.2f%% of encoding)\n",
                send / encode, 100 * send / encode);
  }
  benchmark::Shutdown();
  return 0;
}
