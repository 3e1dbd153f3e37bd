// One viewer of a 1080p test display over loopback: the time from a frame's
// publication to the moment its last datagram went to the transport, against
// the time OpenH264 took to encode that same frame, in the same run. The
// frames are drawn, encoded and published here at 60 per second, through the
// real session task and video sending, to our own client on a thread of its
// own that acknowledges every whole frame as the browser viewer does.
//
// Wall time per frame (median and p99 of both), split into the wait for the
// session task to take the frame up and the sending itself (with that
// thread's CPU time); the time until the viewer holds the whole frame is
// shown beside it. CPU time per frame, by thread: the encoder's threads and
// this thread while in the encoder count as encoding; the host's runtime and
// every thread it started count as sending (session task, QUIC,
// acknowledgements, ticks); the viewer's thread and the drawing count as
// neither. Three pictures: the plain test display, the animated bench page,
// and noise (frames as big as the bitrate allows). QUELT_BENCH_THREADS sets
// the host runtime's threads (4).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include <spdlog/spdlog.h>

#include "base/clock.h"
#include "base/thread_name.h"
#include "bench/bench_viewer.h"
#include "bench/ratio_main.h"
#include "bench/thread_cpu.h"
#include "codec/soft_encoder.h"
#include "rate/bitrate.h"
#include "session/media_video.h"
#include "session/session_testing.h"
#include "session/shared.h"
#include "session/wt_send.h"
#include "testmode/displays.h"
#include "video/video_services.h"

namespace {

using namespace quelt;
using namespace quelt::session;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quelt::bench::BenchViewer;
using quelt::bench::quantile;
using testing::SessionHarness;

constexpr uint64_t kW = 1920, kH = 1080;
constexpr uint32_t kFps = 60, kBitrate = 8'000'000;
constexpr int kFrames = 300;  // five seconds a run

// What the session did with each frame, by the frame's timestamp: when its
// video sending took it up, when the last datagram went out, and the CPU
// time of that thread in between (cutting, handing to the transport).
struct Sent {
  Clock::time_point taken, last;
  double cpu0 = 0, cpu = 0;
};
std::mutex g_sent_mu;
std::map<uint64_t, Sent> g_sent;
std::map<uint64_t, Clock::time_point> g_whole;  // when the viewer held the whole frame

void on_sent(const EncodedFrame& frame, uint32_t) {
  const auto now = Clock::now();
  const double cpu = bench::thread_cpu_seconds();
  std::lock_guard lock(g_sent_mu);
  auto it = g_sent.find(frame.timestamp_us);
  if (it == g_sent.end()) return;
  it->second.last = now;
  it->second.cpu = cpu - it->second.cpu0;
}

// The session's video sending, with the moment it takes up each frame noted.
class Timed : public SessionMedia {
 public:
  explicit Timed(std::unique_ptr<SessionMedia> inner) : inner_(std::move(inner)) {}
  bool uses_ticks() const override { return inner_->uses_ticks(); }
  bool wants_rtt_tick() const override { return inner_->wants_rtt_tick(); }
  Result<void> rtt_tick() override { return inner_->rtt_tick(); }
  Result<void> pacing_tick() override { return inner_->pacing_tick(); }
  Result<void> on_frame(const EncodedFramePtr& frame) override {
    if (frame) {
      Sent s;
      s.taken = Clock::now();
      s.cpu0 = bench::thread_cpu_seconds();
      std::lock_guard lock(g_sent_mu);
      g_sent.insert_or_assign(frame->timestamp_us, s);
    }
    return inner_->on_frame(frame);
  }
  void on_frames_missed(uint64_t missed) override { inner_->on_frames_missed(missed); }
  Result<void> on_datagram(std::span<const uint8_t> d) override { return inner_->on_datagram(d); }
  void sent_bytes(size_t n) override { inner_->sent_bytes(n); }
  void end() override { inner_->end(); }

 private:
  std::unique_ptr<SessionMedia> inner_;
};

unsigned runtime_threads() {
  const char* v = std::getenv("QUELT_BENCH_THREADS");
  return v ? static_cast<unsigned>(std::clamp(std::atoi(v), 1, 64)) : 4u;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_SendAfterEncode1080p(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  const BenchMode pages[] = {BenchMode::kNone, BenchMode::kAnim, BenchMode::kNoise};
  const BenchMode page = pages[state.range(0)];
  // Threads take the name of their creator: the host's are all "quelt-host"
  // or named by the host, the encoder's "quelt-encode".
  const pid_t me = ::gettid();
  set_thread_name("quelt-host");
  rate::BitrateControl bitrate{kBitrate, [] { return rate::Clock::now(); }, false};
  std::mutex mu;
  std::weak_ptr<SessionShared> shared_seen;
  SessionHarness h({}, runtime_threads(), [&](const std::shared_ptr<SessionShared>& shared) {
    shared->video_state.store(2);  // capture held, as the viewport would
    std::lock_guard lock(mu);
    shared_seen = shared;
    return std::make_unique<Timed>(media_video(shared, bitrate, shared->services->video_services));
  });
  auto viewer = std::make_unique<BenchViewer>();
  viewer->on_whole = [](uint64_t timestamp) {
    const auto now = Clock::now();
    std::lock_guard lock(g_sent_mu);
    g_whole.emplace(timestamp, now);
  };
  if (!viewer->join(h)) {
    state.SkipWithError("the viewer couldn't join");
    return;
  }
  if (!SessionHarness::wait_until([&] {
        std::lock_guard lock(mu);
        auto s = shared_seen.lock();
        return s && s->admitted.load();
      })) {
    state.SkipWithError("the viewer wasn't admitted");
    return;
  }
  set_thread_name("quelt-encode");
  auto made = SoftEncoder::create(kW, kH, kFps, kBitrate, 1.0);
  if (!made.ok()) {
    state.SkipWithError(made.message().c_str());
    return;
  }
  auto encoder = std::move(*made);
  TestCanvas canvas;
  wt_send_set_hook(&on_sent);

  std::vector<double> send_ms, encode_ms, wait_ms, path_ms, path_cpu_ms, whole_ms;
  double encode_cpu = 0, host_cpu = 0, seconds = 0;
  uint64_t published = 0, delivered = 0, bytes = 0;
  uint64_t counter = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(g_sent_mu);
      g_sent.clear();
      g_whole.clear();
    }
    std::map<uint64_t, std::pair<Clock::duration, Clock::time_point>> mine;  // encode time, publication
    const uint64_t whole0 = viewer->whole();
    const auto threads0 = bench::threads_cpu();
    double enc_cpu = 0;
    const auto start = Clock::now();
    auto deadline = start;
    for (int i = 0; i < kFrames; ++i) {
      deadline += std::chrono::microseconds(1'000'000 / kFps);
      std::this_thread::sleep_until(deadline);
      const CapturedFrame& picture =
          canvas.draw(0, kW, kH, ++counter, page, static_cast<uint32_t>(process_uptime_us() / 1000));
      const auto t0 = Clock::now();
      const double c0 = bench::thread_cpu_seconds();
      auto out = encoder->encode(picture, i == 0);
      const auto t1 = Clock::now();
      enc_cpu += bench::thread_cpu_seconds() - c0;
      if (!out.ok() || !*out) continue;
      auto frame = std::make_shared<EncodedFrame>();
      frame->data = std::move((*out)->bytes);
      frame->keyframe = (*out)->keyframe;
      frame->timestamp_us = process_uptime_us();
      bytes += frame->data.size();
      mine.emplace(frame->timestamp_us, std::make_pair(t1 - t0, Clock::now()));
      h.frames().send(EncodedFramePtr(std::move(frame)));
      ++published;
    }
    SessionHarness::wait_until([&] { return viewer->whole() - whole0 >= mine.size(); }, 3s);
    const auto end = Clock::now();
    // Let the last acknowledgements land before the CPU is read.
    std::this_thread::sleep_for(20ms);
    const auto threads1 = bench::threads_cpu();
    encode_cpu += enc_cpu + bench::threads_cpu_between(threads0, threads1, [&](pid_t tid, const std::string& n) {
                    return tid != me && n == "quelt-encode";
                  });
    host_cpu += bench::threads_cpu_between(threads0, threads1, [&](pid_t tid, const std::string& n) {
      return tid != me && n != "quelt-encode" && n != "quelt-viewer";
    });
    delivered += viewer->whole() - whole0;
    seconds += std::chrono::duration<double>(end - start).count();
    std::lock_guard lock(g_sent_mu);
    std::vector<double> run_send;
    for (const auto& [ts, times] : mine) {
      auto it = g_sent.find(ts);
      if (it == g_sent.end() || it->second.last == Clock::time_point{}) continue;
      send_ms.push_back(ms(it->second.last - times.second));
      wait_ms.push_back(ms(it->second.taken - times.second));
      path_ms.push_back(ms(it->second.last - it->second.taken));
      path_cpu_ms.push_back(it->second.cpu * 1e3);
      encode_ms.push_back(ms(times.first));
      if (auto w = g_whole.find(ts); w != g_whole.end()) whole_ms.push_back(ms(w->second - times.second));
      run_send.push_back(send_ms.back() / 1e3);
    }
    // The time column: this run's median from publication to the last datagram.
    state.SetIterationTime(run_send.empty() ? 1.0 : quantile(run_send, 0.5));
  }
  wt_send_set_hook(nullptr);
  set_thread_name("quelt-host");
  viewer.reset();
  SessionHarness::wait_until([&] { return web_sessions_running() == 0; });
  if (send_ms.empty()) {
    state.SkipWithError("no frame went out");
    return;
  }
  const double frames = static_cast<double>(published);
  state.counters["fps"] = static_cast<double>(delivered) / seconds;
  state.counters["kB_frame"] = static_cast<double>(bytes) / frames / 1e3;
  state.counters["send_med_ms"] = quantile(send_ms, 0.5);
  state.counters["send_p99_ms"] = quantile(send_ms, 0.99);
  state.counters["enc_med_ms"] = quantile(encode_ms, 0.5);
  state.counters["enc_p99_ms"] = quantile(encode_ms, 0.99);
  state.counters["wait_med_ms"] = quantile(wait_ms, 0.5);
  state.counters["path_med_ms"] = quantile(path_ms, 0.5);
  state.counters["path_p99_ms"] = quantile(path_ms, 0.99);
  state.counters["path_cpu_ms"] = quantile(path_cpu_ms, 0.5);
  state.counters["whole_med_ms"] = quantile(whole_ms, 0.5);
  state.counters["whole_p99_ms"] = quantile(whole_ms, 0.99);
  state.counters["host_cpu_ms"] = host_cpu / frames * 1e3;
  state.counters["enc_cpu_ms"] = encode_cpu / frames * 1e3;
  state.counters["lost"] = frames - static_cast<double>(delivered);
  const char* picture = page == BenchMode::kNone   ? "test display"
                        : page == BenchMode::kAnim ? "animated page"
                                                   : "noise";
  quelt::bench::note_ratio(std::string("send median, ") + picture, std::string("encode median, ") + picture,
                           quantile(send_ms, 0.5), quantile(encode_ms, 0.5));
  std::printf(
      "%s: sending adds %.1f %% (median wall), %.1f %% (p99 wall), %.1f %% (host CPU) to encoding; "
      "median %.3f ms waiting for the session task, %.3f ms cutting and handing over (%.3f ms CPU)\n",
      picture, 100 * quantile(send_ms, 0.5) / quantile(encode_ms, 0.5),
      100 * quantile(send_ms, 0.99) / quantile(encode_ms, 0.99), 100 * host_cpu / encode_cpu, quantile(wait_ms, 0.5),
      quantile(path_ms, 0.5), quantile(path_cpu_ms, 0.5));
}
BENCHMARK(BM_SendAfterEncode1080p)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return quelt::bench::run_with_ratios(argc, argv, {}); }
