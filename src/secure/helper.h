// The root helper's side of one host connection: the hello, the operations
// read in order, input replayed on the thread "quelt-inject", and the
// greeter's capture, made on the first video-on and kept for later hosts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/result.h"

#include "proto/framing.h"
#include "secure/wire.h"

namespace quelt {

// Where the helper's input lands: the greeter's display.
class SecureInjectTarget {
 public:
  virtual ~SecureInjectTarget() = default;
  virtual void event(const InputEvent& event) = 0;
  virtual void move_to(int32_t x, int32_t y) = 0;
  virtual void paste() = 0;
  virtual void release() = 0;
  // A whole text, joined from the host's chunks.
  virtual void type_text(const std::string& text) = 0;
};

// The greeter's capture once it exists.
class SecureCapture {
 public:
  virtual ~SecureCapture() = default;
  virtual void set_bitrate(uint32_t bits_per_second) = 0;
  virtual void request_keyframe(uint8_t display) = 0;  // kSecureAllDisplays for every display
  // Idles the capture threads while nobody watches.
  virtual void set_paused(bool paused) = 0;
  // The once-a-second check while video is on: follows a changed set of
  // displays and reopens a capture that stopped; fails when reopening did.
  virtual Result<void> upkeep() { return {}; }
};

inline constexpr uint32_t kSecureCaptureFps = 60;
inline constexpr uint32_t kSecureCaptureBitrate = 20'000'000;

// Where the capture's frames go: the connection that turned video on, while
// it is on. Shared by the state and the capture's sending thread, so neither
// writes through the other after it is gone.
class SecureFrameOutlet {
 public:
  // Video on, to `sink`.
  void start(std::shared_ptr<SecureWriter> sink);
  // Video off; the sink stays for the next video-on.
  void stop();
  // `sink`'s connection ended: video off and no sink, unless another
  // connection took over meanwhile (false then).
  bool end(const std::shared_ptr<SecureWriter>& sink);
  bool video_on() const;
  // Written while video is on and a sink is set; a failed write is the
  // reading loop's to notice.
  void send_frame(const SecureFrame& frame);

 private:
  mutable std::mutex mu_;
  bool video_on_ = false;
  std::shared_ptr<SecureWriter> sink_;
};

// One per process: the capture and the connection that receives its frames.
class SecureCaptureState {
 public:
  // Opens the capture at 60 fps and 20 Mbit/s (nothing when it can't yet);
  // its encoders' frames go to `outlet()` from a thread the capture owns.
  using Open = std::function<Result<std::unique_ptr<SecureCapture>>(SecureCaptureState& state)>;
  using Log = std::function<void(const std::string&)>;
  // The first video-on starts "quelt-secure-upkeep", which runs
  // `upkeep_pass` every `upkeep_period` until the state goes.
  explicit SecureCaptureState(Open open, Log log = {},
                              std::chrono::milliseconds upkeep_period = std::chrono::seconds(1))
      : open_(std::move(open)), log_(std::move(log)), upkeep_period_(upkeep_period) {}
  ~SecureCaptureState();
  SecureCaptureState(const SecureCaptureState&) = delete;
  SecureCaptureState& operator=(const SecureCaptureState&) = delete;

  // B and K: ignored until the first video-on made the capture.
  void set_bitrate(uint32_t bps);
  void request_keyframe(uint8_t display);
  // V: on makes the capture when missing, takes `sink` as the frame sink and
  // asks every display for a keyframe; off pauses it.
  void video(bool on, const std::shared_ptr<SecureWriter>& sink);
  // The connection ended: video off, paused, no sink.
  void connection_ended(const std::shared_ptr<SecureWriter>& sink);
  // A frame from the capture's encoders, through `outlet()`.
  void send_frame(const SecureFrame& frame) { outlet_->send_frame(frame); }
  const std::shared_ptr<SecureFrameOutlet>& outlet() const { return outlet_; }
  bool exists() const;
  // Nothing while video is off; opens a capture that couldn't open yet, else
  // the capture's own upkeep. Only the first of consecutive failures is logged.
  void upkeep_pass();

 private:
  void log(const std::string& line) const {
    if (log_) log_(line);
  }
  void upkeep_loop(std::stop_token stop);

  Open open_;
  Log log_;
  std::chrono::milliseconds upkeep_period_;
  mutable std::mutex mu_;
  const std::shared_ptr<SecureFrameOutlet> outlet_ = std::make_shared<SecureFrameOutlet>();
  std::unique_ptr<SecureCapture> capture_;
  std::mutex upkeep_mu_;  // one pass at a time
  bool upkeep_failing_ = false;
  std::condition_variable_any upkeep_wake_;
  std::jthread upkeep_;  // last: stopped and joined before the rest goes
};

struct SecureHelperParts {
  SecureInjectTarget* inject = nullptr;
  SecureCaptureState* capture = nullptr;
  // Asks for the secure attention sequence.
  std::function<void()> sas;
  std::function<void(const std::string&)> log;
};

// Serves one checked connection until it ends: writes the hello (nothing
// more happens when that fails), then reads operations. At the end the
// capture stops sending and every held key and button is let go before
// this returns.
void secure_helper_serve(int fd, const SecureHelperParts& parts);

}  // namespace quelt
