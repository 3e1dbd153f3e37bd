// How late a viewer hears this computer: a 1 kHz burst with a sharp onset is
// played into the default output of a PulseAudio server of the benchmark's
// own; a real host on the desktop path of an Xvfb display captures it,
// encodes Opus and sends it over loopback to the viewer engine in this
// process, where the onset is found in the decoded samples. Each iteration
// is one burst; its time is from handing the burst to the sound server to
// the decode that holds its onset. Reference: the same bursts found in a
// monitor recording of that output, opened by this process on the same
// server (what any recorder of the output can do at best).
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "bench/ratio_main.h"
#include "platform/sound.h"
#include "testing/pulse_server.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "tests/viewer/desktop_host.h"
#include "viewer/ports.h"
#include "viewer/shared.h"
#include "viewer/sound_player.h"
#include "viewer/spawn.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr float kOnsetLevel = 0.1f;  // the burst is 0.5 (-6 dBFS); silence decodes to near 0

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// One watcher per path: armed before a burst, it keeps the time the first
// sample over the onset level was seen.
struct OnsetWatch {
  std::atomic<bool> armed{false};
  std::atomic<int64_t> seen_ns{0};
  void arm() {
    seen_ns = 0;
    armed = true;
  }
  void look(const float* samples, size_t n, size_t stride) {
    if (!armed.load()) return;
    for (size_t i = 0; i < n; i += stride) {
      if (std::fabs(samples[i]) > kOnsetLevel) {
        seen_ns = now_ns();
        armed = false;
        return;
      }
    }
  }
};

OnsetWatch g_viewer_watch;
OnsetWatch g_monitor_watch;

// The engine's sound port: the viewer's own player plays every packet; a
// second decoder of the same stream looks for the onset as each packet is
// decoded.
class WatchingPort final : public quelt::viewer::SoundPort {
 public:
  explicit WatchingPort(std::unique_ptr<quelt::viewer::SoundPlayer> player) : player_(std::move(player)) {
    int err = 0;
    dec_ = opus_decoder_create(48000, 2, &err);
  }
  ~WatchingPort() override { opus_decoder_destroy(dec_); }
  void play_opus(quelt::ByteView frame) override {
    player_->opus(frame);
    const int n = opus_decode_float(dec_, frame.data(), static_cast<opus_int32>(frame.size()), pcm_.data(), 5760, 0);
    if (n > 0) g_viewer_watch.look(pcm_.data(), static_cast<size_t>(n) * 2, 2);
  }
  void play_pcm(quelt::ByteView, uint8_t) override {}  // this viewer asks for Opus

 private:
  std::unique_ptr<quelt::viewer::SoundPlayer> player_;
  OpusDecoder* dec_ = nullptr;
  std::vector<float> pcm_ = std::vector<float>(2 * 5760);
};

double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

// Everything the bursts go through, made once for both benchmarks.
class Rig {
 public:
  std::string failure;

  Rig() : mute_("QUELT_VIEWER_MUTE", "1") {
    // The viewer's player must not play back into the server being recorded.
    if (!pulse_.running()) {
      failure = pulse_.reason();
      return;
    }
    if (!xvfb_.ok()) {
      failure = "no Xvfb: " + xvfb_.reason();
      return;
    }
    viewer_config_ = std::make_unique<quelt::testing::ScopedEnv>("QUELT_CONFIG_DIR", viewer_dir_.path().string());
    host_ = std::make_unique<quelt::testing::DesktopHost>(xvfb_.display());
    if (!host_->start()) {
      failure = "the host didn't start: " + host_->log();
      return;
    }
    {
      auto server = quelt::SoundServer::connect("bench setup");
      if (!server) {
        failure = server.message();
        return;
      }
      auto out = (*server)->default_output();
      if (!out) {
        failure = out.message();
        return;
      }
      output_ = *out;
    }
    player_ = std::thread([this] { player_loop(); });
    monitor_ = std::thread([this] { monitor_loop(); });
    if (!until([&] { return player_ready_.load() || !player_failure().empty(); }, 10s) || !player_failure().empty()) {
      failure = "no playback: " + player_failure();
      return;
    }

    quelt::viewer::ViewerPorts ports = quelt::viewer::viewer_default_ports();
    ports.sound = [](std::shared_ptr<quelt::viewer::ViewerShared> shared)
        -> quelt::Result<std::unique_ptr<quelt::viewer::SoundPort>> {
      auto player = quelt::viewer::SoundPlayer::make([shared] { return shared->volume.load(); });
      if (!player) return player.error();
      return std::unique_ptr<quelt::viewer::SoundPort>(std::make_unique<WatchingPort>(std::move(*player)));
    };
    auto runtime = quelt::Runtime::build(2);
    if (!runtime) {
      failure = runtime.message();
      return;
    }
    runtime_ = std::move(*runtime);
    auto target = quelt::viewer::parse_target(host_->address() + "#t=" + quelt::testing::DesktopHost::kToken);
    if (!target) {
      failure = "the host address doesn't parse";
      return;
    }
    viewer_.emplace(quelt::viewer::viewer_spawn(*runtime_, *target, std::move(ports)));
    if (!until([&] { return std::holds_alternative<quelt::viewer::LinkLive>(viewer_->shared()->link_state.get()); },
               30s)) {
      failure = "the viewer wasn't let in: " + host_->log();
      return;
    }
    viewer_->set_audio(true);
    if (!until([&] { return viewer_->shared()->stats.get().audio_packets >= 100; }, 30s)) {
      failure = "no sound reached the viewer: " + host_->log();
      return;
    }
  }

  ~Rig() {
    stop_ = true;
    if (monitor_.joinable()) monitor_.join();
    if (player_.joinable()) player_.join();
    viewer_.reset();
    runtime_.reset();
    if (host_) host_->stop();
  }

  bool ok() const { return failure.empty(); }

  // Plays one burst and waits for `watch` to see it; the delay in seconds,
  // or a negative value when it never came.
  double burst(OnsetWatch& watch) {
    std::this_thread::sleep_for(250ms);  // the last burst's tail has passed everywhere
    g_viewer_watch.arm();
    g_monitor_watch.arm();
    const int64_t t0 = play_burst();
    if (t0 < 0) return -1;
    const auto limit = Clock::now() + 3s;
    while (watch.seen_ns.load() == 0 && Clock::now() < limit) std::this_thread::sleep_for(200us);
    const int64_t seen = watch.seen_ns.load();
    std::this_thread::sleep_for(150ms);  // the burst's tail
    if (seen == 0) return -1;
    return static_cast<double>(seen - t0) / 1e9;
  }

 private:
  std::string player_failure() {
    std::lock_guard lock(mu_);
    return player_failure_;
  }

  template <class P>
  bool until(P pred, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!pred()) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // The player's own thread owns its server connection: it keeps about
  // 10 ms of silence queued ahead of the output (so the stream never runs
  // dry and a burst starts soon after it is handed over) and plays a burst
  // when one is asked for.
  void player_loop() {
    auto server = quelt::SoundServer::connect("bench tone");
    if (!server) return player_failed(server.message());
    auto stream = (*server)->open_playback(output_, quelt::playback_format_requested(), 20ms);
    if (!stream) return player_failed(stream.message());
    player_ready_ = true;
    const auto burst = burst_bytes();
    std::vector<uint8_t> zeros(480 * 2, 0);
    while (!stop_.load()) {
      if (!(*server)->wait(1ms)) return player_failed("the sound server went away");
      if (burst_asked_.exchange(false)) {
        const int64_t t0 = now_ns();
        burst_t0_ = (*stream)->write(burst) ? t0 : -1;
        continue;
      }
      auto room = (*stream)->writable_frames();
      if (!room) return player_failed(room.message());
      const size_t buffer = (*stream)->buffer_frames();
      const size_t queued = buffer - std::min(*room, buffer);
      if (queued < 480) (void)(*stream)->write(std::span(zeros).first((480 - queued) * 2));
    }
  }
  void player_failed(const std::string& why) {
    std::lock_guard lock(mu_);
    player_failure_ = why;
  }

  // 100 ms of 1 kHz at -6 dBFS, mono 16-bit, starting at its crest.
  static std::vector<uint8_t> burst_bytes() {
    std::vector<uint8_t> bytes;
    bytes.reserve(4800 * 2);
    for (int i = 0; i < 4800; ++i) {
      auto s = static_cast<int16_t>(0.5 * 32767 * std::cos(2 * M_PI * 1000.0 * i / 48000.0));
      bytes.push_back(static_cast<uint8_t>(s & 0xFF));
      bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return bytes;
  }

  int64_t play_burst() {
    burst_t0_ = 0;
    burst_asked_ = true;
    const auto limit = Clock::now() + 1s;
    while (burst_t0_.load() == 0 && Clock::now() < limit) std::this_thread::sleep_for(100us);
    return burst_t0_.load() > 0 ? burst_t0_.load() : -1;
  }

  void monitor_loop() {
    auto server = quelt::SoundServer::connect("bench monitor");
    if (!server) return;
    auto stream = (*server)->open_output_monitor(output_, quelt::capture_format_requested(), 10ms);
    if (!stream) return;
    const auto format = (*stream)->format();
    while (!stop_.load()) {
      if (!(*server)->wait(5ms)) return;
      for (;;) {
        auto piece = (*stream)->peek();
        if (!piece || !*piece) break;
        if ((*piece)->data && !format.integer && format.bytes_per_sample == 4) {
          g_monitor_watch.look(reinterpret_cast<const float*>((*piece)->data), (*piece)->bytes / 4, 1);
        }
        if (!(*stream)->drop()) break;
      }
    }
  }

  quelt::testing::ScopedEnv mute_;
  quelt::testing::PulseServer pulse_;
  quelt::testing::Xvfb xvfb_{"1280x720x24"};
  quelt::testing::TempDir viewer_dir_;
  std::unique_ptr<quelt::testing::ScopedEnv> viewer_config_;
  std::unique_ptr<quelt::testing::DesktopHost> host_;
  std::string output_;
  std::thread player_, monitor_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> player_ready_{false};
  std::atomic<bool> burst_asked_{false};
  std::atomic<int64_t> burst_t0_{0};
  std::mutex mu_;
  std::string player_failure_;
  std::unique_ptr<quelt::Runtime> runtime_;
  std::optional<quelt::viewer::Viewer> viewer_;
};

std::unique_ptr<Rig> g_rig;

Rig& rig() {
  if (!g_rig) g_rig = std::make_unique<Rig>();
  return *g_rig;
}

void run_bursts(benchmark::State& state, OnsetWatch& watch) {
  Rig& r = rig();
  if (!r.ok()) {
    state.SkipWithError(r.failure.c_str());
    return;
  }
  const double load_before = load_average();
  std::vector<double> delays;
  size_t missed = 0;
  for (auto _ : state) {
    double d = r.burst(watch);
    if (d < 0) {
      ++missed;
      d = 3.0;  // counted as the wait's limit
    }
    delays.push_back(d);
    state.SetIterationTime(d);
  }
  std::sort(delays.begin(), delays.end());
  auto at = [&](double q) { return delays[std::min(delays.size() - 1, static_cast<size_t>(q * delays.size()))]; };
  state.counters["median_ms"] = at(0.5) * 1e3;
  state.counters["p90_ms"] = at(0.9) * 1e3;
  state.counters["min_ms"] = delays.front() * 1e3;
  state.counters["missed"] = static_cast<double>(missed);
  state.counters["load1"] = (load_before + load_average()) / 2;
}

void BM_ToneToMonitorRecording(benchmark::State& state) { run_bursts(state, g_monitor_watch); }
void BM_ToneToViewerDecode(benchmark::State& state) { run_bursts(state, g_viewer_watch); }

BENCHMARK(BM_ToneToMonitorRecording)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToneToViewerDecode)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  int rc = quelt::bench::run_with_ratios(
      argc, argv,
      {{"BM_ToneToViewerDecode/iterations:20/manual_time", "BM_ToneToMonitorRecording/iterations:20/manual_time"}});
  g_rig.reset();
  return rc;
}
