#include "audio/capture.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/pcm.h"
#include "base/thread_name.h"
#include "base/thread_owner.h"
#include "platform/sound.h"

namespace quelt {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool ends_with(const std::string& s, std::string_view end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Sleeps in short steps so a stop is seen; false when stopped.
bool sleep_unless_stopped(std::chrono::milliseconds d, const std::atomic<bool>& stop) {
  auto until = Clock::now() + d;
  while (Clock::now() < until) {
    if (stop.load()) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(50ms, until - Clock::now()));
  }
  return !stop.load();
}

// What survives from one run to the next.
struct ThreadState {
  PcmChunker chunker;
  int failures = 0;
  std::string last_logged;
};

// One run: open, record until the default output moves (a clean end) or
// something fails (an error). `started` tells whether it reached recording.
Result<void> capture_run(AudioChannel::Sender& sender, ThreadState& st, SoundProblem& problem, bool& started,
                         const std::atomic<bool>& stop) {
  auto server = SoundServer::connect("quelt");
  if (!server) return make_error("no sound output: " + server.message());
  auto id = (*server)->default_output();
  if (!id) return make_error("no sound output: " + id.message());
  std::string name = (*server)->friendly_name(*id).value_or("the default output");
  if (audio_is_own_mic_output(name)) return make_error("no sound output (only Quelt Microphone's feed)");
  auto stream = (*server)->open_output_monitor(*id, capture_format_requested(), 200ms);
  if (!stream) return make_error("couldn't record " + name + ": " + stream.message());
  const CaptureFormat format = (*stream)->format();
  spdlog::info("audio: recording {} ({})", name, capture_format_label(format));
  problem.set(std::nullopt);
  started = true;

  PcmConverter converter(format);
  const size_t frame_bytes = (format.integer ? format.bytes_per_sample : 4) * format.channels;
  std::vector<int16_t> converted;
  std::vector<uint8_t> zeros;
  int peak = 0;
  const auto run_start = Clock::now();
  auto last_packet = run_start;
  auto last_check = run_start;
  while (!stop.load()) {
    if (auto w = (*server)->wait(10ms); !w) return w;
    for (;;) {
      auto piece = (*stream)->peek();
      if (!piece) return piece.error();
      if (!*piece) break;
      const size_t bytes = (*piece)->bytes - (*piece)->bytes % frame_bytes;
      const uint8_t* data = (*piece)->data;
      if (data == nullptr) {
        zeros.assign((*piece)->bytes, 0);  // a hole in the recording plays as silence
        data = zeros.data();
      }
      converter.push(data, bytes, converted);
      for (int16_t s : converted) peak = std::max(peak, s == INT16_MIN ? 32767 : std::abs(static_cast<int>(s)));
      if (auto d = (*stream)->drop(); !d) return d;
      auto now = Clock::now();
      if (now - last_packet > 100ms) st.chunker.clear_pending();
      st.chunker.push(converted, sender);
      converted.clear();
      last_packet = now;
    }
    auto now = Clock::now();
    if (now - last_check > 1s) {
      last_check = now;
      spdlog::debug("audio: peak {:.3f}", peak / 32767.0);
      peak = 0;
      auto current = (*server)->default_output();
      if (!current || *current != *id) {
        spdlog::info("audio: the default output changed");
        return (*stream)->stop();
      }
    }
  }
  return {};
}

}  // namespace

bool audio_is_own_mic_output(const std::string& name) {
  return ends_with(name, "(Quelt Microphone)") && name.rfind("Microphone", 0) != 0;
}

void audio_capture_thread(AudioChannel::Sender sender, SoundProblem& problem, const std::atomic<bool>& stop) {
  ThreadState st;
  while (!stop.load()) {
    bool started = false;
    auto run = capture_run(sender, st, problem, started, stop);
    if (started) {
      st.failures = 0;
      st.last_logged.clear();
    }
    if (run) continue;  // the default output moved: open again at once
    const std::string& text = run.message();
    if (st.failures == 0 || text != st.last_logged) {
      spdlog::warn("audio: {}; trying again", text);
      st.last_logged = text;
    }
    problem.set(text);
    auto pause = st.failures == 0 ? 200ms : 2000ms;
    ++st.failures;
    if (!sleep_unless_stopped(pause, stop)) return;
  }
}

void audio_start_capture_thread(AudioChannel::Sender sender, std::shared_ptr<SoundProblem> problem) {
  try {
    // The capture runs until the host stops (its sender is the host's one sound source).
    host_threads().start("quelt-audio",
                         [sender = std::move(sender), problem = std::move(problem)](const ThreadStop& stop) mutable {
                           audio_capture_thread(std::move(sender), *problem, stop.flag());
                         });
  } catch (const std::system_error& e) {
    spdlog::warn("audio thread: {}", e.what());
  }
}

}  // namespace quelt
