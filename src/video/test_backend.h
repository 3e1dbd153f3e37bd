// For the tests of this folder: a capture backend that records what the
// decisions ask of it, and a wait for the video job worker to run dry.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "capture/video_state.h"
#include "video/video_services.h"

namespace quelt::testing {

class RecordingBackend : public VideoSource {
 public:
  std::mutex mu;
  std::vector<DisplayDesc> displays;
  std::vector<uint32_t> rates;
  std::vector<std::vector<std::optional<uint64_t>>> widths;
  std::vector<std::chrono::steady_clock::time_point> widths_at;
  std::vector<bool> lossless, pointer_in_video, hevc_calls;
  int keyframes_all = 0;
  bool hevc_able = false;
  std::vector<std::shared_ptr<const LosslessPicture>> pictures;  // by stream position
  std::vector<uint64_t> counts;

  std::vector<DisplayDesc> selected_displays() override {
    std::lock_guard l(mu);
    return displays;
  }
  void request_keyframe(std::optional<uint8_t> stream) override {
    std::lock_guard l(mu);
    if (!stream) ++keyframes_all;
  }
  Result<std::vector<DisplayDesc>> open_capture(const CaptureTarget&) override { return selected_displays(); }
  Result<std::vector<DisplayDesc>> all_displays() override { return selected_displays(); }
  void set_bitrate(uint32_t) override {}
  void set_encode_widths(const std::vector<std::optional<uint64_t>>& w) override {
    std::lock_guard l(mu);
    widths.push_back(w);
    widths_at.push_back(std::chrono::steady_clock::now());
  }
  void set_frame_rate(uint32_t hz) override {
    std::lock_guard l(mu);
    rates.push_back(hz);
  }
  Result<std::vector<WindowEntry>> list_windows() override { return std::vector<WindowEntry>{}; }
  std::shared_ptr<const LosslessPicture> lossless_source(uint8_t s) override {
    std::lock_guard l(mu);
    return s < pictures.size() ? pictures[s] : nullptr;
  }
  std::optional<uint64_t> frame_count(uint8_t s) override {
    std::lock_guard l(mu);
    if (s >= counts.size()) return std::nullopt;
    return counts[s];
  }
  std::optional<ScaledPicture> screenshot(uint32_t, Box) override { return std::nullopt; }
  void set_lossless(bool on) override {
    std::lock_guard l(mu);
    lossless.push_back(on);
  }
  void set_pointer_in_video(bool on) override {
    std::lock_guard l(mu);
    pointer_in_video.push_back(on);
  }
  bool supports_hevc() override { return hevc_able; }
  bool set_hevc(bool on) override {
    std::lock_guard l(mu);
    hevc_calls.push_back(on);
    return on && hevc_able;
  }
};

// A host around the backend whose viewer messages land in `sent`, published
// on video services of its own.
struct RecordingHost {
  std::shared_ptr<VideoServices> video = std::make_shared<VideoServices>();
  std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<messages::ServerMsg>> sent = std::make_shared<std::vector<messages::ServerMsg>>();
  std::shared_ptr<int> bitrate_forced = std::make_shared<int>(0);
  std::shared_ptr<VideoHost> host = std::make_shared<VideoHost>();
  std::shared_ptr<std::atomic<bool>> hevc_setting = std::make_shared<std::atomic<bool>>(false);

  RecordingHost() {
    host->backend = backend;
    host->to_viewers = [mu = mu, sent = sent](const messages::ServerMsg& m) {
      std::lock_guard l(*mu);
      sent->push_back(m);
    };
    host->bitrate_force_refresh = [mu = mu, n = bitrate_forced] {
      std::lock_guard l(*mu);
      ++*n;
    };
    host->hevc_allowed = [setting = hevc_setting] { return setting->load(); };
    video->publish(host);
  }
  std::vector<messages::ServerMsg> messages() {
    std::lock_guard l(*mu);
    return *sent;
  }
};

// Returns once every job queued before the call has run.
inline void video_jobs_drain(VideoServices& video) {
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  video.submit_plain([done] { done->set_value(); });
  f.wait();
}

}  // namespace quelt::testing
