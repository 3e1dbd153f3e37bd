#include "secure/greeter_x11.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "base/thread_name.h"
#include "codec/encode_thread.h"
#include "desktop/desktop.h"
#include "desktop/screen.h"
#include "desktop/x11_input.h"
#include "input/x11_injector.h"

namespace quelt {
namespace {

class GreeterInject : public SecureInjectTarget {
 public:
  GreeterInject(std::unique_ptr<InputSink> sink, ScreenRect screen)
      : screen_(screen), injector_(std::move(sink), 0, [screen](uint32_t) { return std::optional(screen); }) {}
  void event(const InputEvent& event) override { injector_.handle_event(event); }
  void move_to(int32_t x, int32_t y) override {
    // The injector takes fractions of a display whose last pixel is 1.0.
    auto fraction = [](double v, double origin, double size) {
      return static_cast<float>(size > 1 ? std::clamp((v - origin) / (size - 1), 0.0, 1.0) : 0.0);
    };
    injector_.move_to_display(0, fraction(x, screen_.x, screen_.width), fraction(y, screen_.y, screen_.height));
  }
  void paste() override { injector_.paste(); }
  void release() override { injector_.release_all(); }
  void type_text(const std::string& text) override { injector_.type_text(text); }

 private:
  ScreenRect screen_;
  X11Injector injector_;
};

using namespace std::chrono_literals;

// How long a closing capture waits for its encoders to let go of the
// channel; past it a capture thread stuck on a hung X server is left behind.
constexpr auto kStopWait = 5s;

// Hands each encoded frame to `outlet` until the channel closes; once asked
// to stop it sends nothing more and waits for the close.
void send_frames(std::stop_token stop, FrameReceiver rx, std::shared_ptr<SecureFrameOutlet> outlet) {
  set_thread_name("quelt-secure-tx");
  std::optional<std::chrono::steady_clock::time_point> give_up;
  for (;;) {
    auto got = rx.recv_for(250ms);
    if (got.status == FrameBroadcast::Status::kClosed) return;
    if (stop.stop_requested()) {
      const auto now = std::chrono::steady_clock::now();
      if (!give_up) give_up = now + kStopWait;
      if (now >= *give_up) return;
      continue;
    }
    // A slow socket skips frames rather than holding up the encoder.
    if (!got.value) continue;
    const EncodedFrame& f = **got.value;
    outlet->send_frame(SecureFrame{f.stream, f.keyframe, f.timestamp_us, f.data});
  }
}

// Owns every thread of the greeter's picture: closing it stops the capture
// threads (their encoders follow when the mailboxes close) and joins the
// sending thread once the encoders let go of the channel.
class GreeterCapture : public SecureCapture {
 public:
  GreeterCapture(std::shared_ptr<VideoState> video, std::shared_ptr<std::atomic<bool>> stop, FrameReceiver frames,
                 std::shared_ptr<SecureFrameOutlet> outlet)
      : video_(std::move(video)), stop_(std::move(stop)), sender_(send_frames, std::move(frames), std::move(outlet)) {}
  ~GreeterCapture() override {
    stop_->store(true);
    video_.reset();  // its sender of the channel goes with it
    // `sender_`, last, is asked to stop and joined.
  }
  GreeterCapture(const GreeterCapture&) = delete;
  GreeterCapture& operator=(const GreeterCapture&) = delete;
  void set_bitrate(uint32_t bps) override { video_->set_bitrate(bps); }
  void request_keyframe(uint8_t display) override {
    video_->request_keyframe(display == kSecureAllDisplays ? std::nullopt : std::optional<uint8_t>(display));
  }
  void set_paused(bool paused) override { video_->globals().capture_paused = paused; }
  Result<void> open() {
    auto opened = video_->open_capture(CaptureTarget::single());
    if (!opened.ok()) return opened.error();
    return {};
  }
  Result<void> upkeep() override {
    video_->displays_changed();
    if (!secure_capture_needs_reopen(video_->selected_displays(), video_->all_displays())) return {};
    auto reopened = video_->open_capture(CaptureTarget::single());
    if (!reopened.ok()) return reopened.error();
    return {};
  }

 private:
  std::shared_ptr<VideoState> video_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::jthread sender_;
};

}  // namespace

bool secure_capture_needs_reopen(const std::vector<DisplayDesc>& running,
                                 const Result<std::vector<DisplayDesc>>& listed) {
  if (running.empty()) return true;
  if (!listed.ok()) return false;
  auto main = std::find_if(listed->begin(), listed->end(), [](const DisplayDesc& d) { return d.main; });
  return main != listed->end() && main->id != running.front().id;
}

Result<std::unique_ptr<SecureCapture>> secure_greeter_capture(const std::string& display,
                                                              std::shared_ptr<SecureFrameOutlet> outlet) {
  if (auto ok = x11_display_check(display); !ok.ok()) return ok.error();
  auto platform = x11_capture_platform(display);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto globals = std::make_shared<VideoGlobals>();
  DisplayThreadStarter threads;
  threads.encode = encode_thread_starter(globals);
  threads.capture = x11_capture_starter(display, platform, globals, stop);
  VideoOptions options;
  options.scale = 1.0;
  options.fps_cap = kSecureCaptureFps;
  options.initial_bitrate = kSecureCaptureBitrate;
  // Video on and off pause it; there is no other watcher to wait for.
  options.pauses_when_idle = false;
  FrameSender frames = FrameBroadcast::make(64);
  FrameReceiver rx = frames.subscribe();
  auto video = std::make_shared<VideoState>(platform, std::move(threads), std::move(frames), options, globals);
  // Made before the capture opens, so that threads an open that fails half-way started still end.
  auto capture = std::make_unique<GreeterCapture>(video, std::move(stop), std::move(rx), std::move(outlet));
  video.reset();
  if (auto opened = capture->open(); !opened.ok()) return opened.error();
  return std::unique_ptr<SecureCapture>(std::move(capture));
}

Result<std::unique_ptr<SecureInjectTarget>> secure_greeter_inject(const std::string& display) {
  auto outputs = x11_capture_platform(display)->list_outputs();
  if (!outputs) return outputs.error();
  if (outputs->empty()) return make_error("the greeter's display has no monitors");
  double x0 = outputs->front().x, y0 = outputs->front().y, x1 = x0, y1 = y0;
  for (const OutputEntry& o : *outputs) {
    x0 = std::min(x0, o.x);
    y0 = std::min(y0, o.y);
    x1 = std::max(x1, o.x + o.width);
    y1 = std::max(y1, o.y + o.height);
  }
  auto sink = x11_input_open(display);
  if (!sink) return sink.error();
  return std::unique_ptr<SecureInjectTarget>(
      std::make_unique<GreeterInject>(std::move(*sink), ScreenRect{x0, y0, x1 - x0, y1 - y0}));
}

}  // namespace quelt
