// Video for a remote browser as real RTP: one H.264 track per display, the
// host's encoded frames written as samples, the peer's bandwidth estimate
// turned into its bitrate cap, and the browser's keyframe requests passed
// to the encoders at most once a second per track. Include from .cc files
// only: it brings Asio.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/result.h"
#include "capture/video_types.h"
#include "rtc/async.h"
#include "rtc/codecs.h"
#include "rtc/remote_answer.h"

namespace quelt::rate {
class VideoDemandMap;
}

namespace quelt::remote {

// The payload type of the negotiated H.264 codec with packetization mode 1,
// by profile: High, Constrained High, Main, Constrained Baseline, Baseline,
// else the first; "no H.264 negotiated" without one.
Result<uint8_t> rtp_choose_payload(const std::vector<rtc::RtpCodec>& negotiated);

// 16,667 µs for a display's first frame, else the gap, within 1 ms – 1 s.
std::chrono::microseconds rtp_frame_duration(std::optional<uint64_t> last_us, uint64_t timestamp_us);

// 0.85 × the estimate, within 0 … 2^32 − 1.
uint32_t rtp_cap_from_estimate(double estimate_bps);

// Which frames go, per display: nothing until the display's keyframe, none
// while video isn't wanted, never HEVC.
class RtpDisplayGate {
 public:
  // When the frame goes: the gap since the display's previous frame, which
  // the track stamps it after.
  std::optional<std::chrono::microseconds> admit(const EncodedFrame& frame, bool video_wanted);
  // The receiver fell behind: every display waits for a keyframe.
  void lagged();
  bool started(size_t display) const { return started_[display]; }

 private:
  std::array<bool, 4> started_{};
  std::array<std::optional<uint64_t>, 4> last_{};
};

// At most one keyframe request a second.
class KeyframeThrottle {
 public:
  bool allow(std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
};

struct RtpVideoArgs {
  std::vector<rtc::RemoteVideoTrack> tracks;  // display 0, 1, … in order
  rtc::RemoteBitrateCell estimate;
  rtc::Latest<bool>::Receiver admitted;
  rtc::Latest<bool>::Receiver video;
  uint64_t peer_id = 0;
  rate::VideoDemandMap* demand = nullptr;
  // The encoded-frame broadcast, none before the server runs.
  std::function<std::optional<FrameReceiver>()> subscribe_frames;
  // One display, or every display without one.
  std::function<void(std::optional<uint8_t>)> request_keyframe;
};

// Runs until the frames end or the registration goes; failures are logged
// ("remote video ended: …").
boost::asio::awaitable<void> rtp_video_task(RtpVideoArgs args);

}  // namespace quelt::remote
