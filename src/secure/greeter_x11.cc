#include "secure/greeter_x11.h"

#include <algorithm>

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

 private:
  ScreenRect screen_;
  X11Injector injector_;
};

class GreeterCapture : public SecureCapture {
 public:
  explicit GreeterCapture(std::shared_ptr<VideoState> video) : video_(std::move(video)) {}
  void set_bitrate(uint32_t bps) override { video_->set_bitrate(bps); }
  void request_keyframe(uint8_t display) override {
    video_->request_keyframe(display == kSecureAllDisplays ? std::nullopt : std::optional<uint8_t>(display));
  }
  void set_paused(bool paused) override { video_->globals().capture_paused = paused; }
  Result<void> upkeep() override {
    video_->displays_changed();
    if (!secure_capture_needs_reopen(video_->selected_displays(), video_->all_displays())) return {};
    auto reopened = video_->open_capture(CaptureTarget::single());
    if (!reopened.ok()) return reopened.error();
    return {};
  }

 private:
  std::shared_ptr<VideoState> video_;
};

}  // namespace

bool secure_capture_needs_reopen(const std::vector<DisplayDesc>& running,
                                 const Result<std::vector<DisplayDesc>>& listed) {
  if (running.empty()) return true;
  if (!listed.ok()) return false;
  auto main = std::find_if(listed->begin(), listed->end(), [](const DisplayDesc& d) { return d.main; });
  return main != listed->end() && main->id != running.front().id;
}

Result<std::unique_ptr<SecureCapture>> secure_greeter_capture(const std::string& display, SecureCaptureState& state) {
  if (auto ok = x11_display_check(display); !ok.ok()) return ok.error();
  auto platform = x11_capture_platform(display);
  DisplayThreadStarter threads;
  threads.encode = encode_thread_starter();
  threads.capture = x11_capture_starter(display, platform);
  VideoOptions options;
  options.scale = 1.0;
  options.fps_cap = kSecureCaptureFps;
  options.initial_bitrate = kSecureCaptureBitrate;
  // Video on and off pause it; there is no other watcher to wait for.
  options.pauses_when_idle = false;
  FrameSender frames = FrameBroadcast::make(64);
  auto video = std::make_shared<VideoState>(platform, std::move(threads), frames, options);
  if (auto opened = video->open_capture(CaptureTarget::single()); !opened.ok()) return opened.error();
  std::thread([rx = frames.subscribe(), &state]() mutable {
    set_thread_name("quelt-secure-tx");
    for (;;) {
      auto got = rx.recv_for(std::chrono::seconds(1));
      // A slow socket skips frames rather than holding up the encoder.
      if (!got.value) continue;
      const EncodedFrame& f = **got.value;
      state.send_frame(SecureFrame{f.stream, f.keyframe, f.timestamp_us, f.data});
    }
  }).detach();
  return std::unique_ptr<SecureCapture>(std::make_unique<GreeterCapture>(std::move(video)));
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
