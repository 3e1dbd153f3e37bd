// The video side of a session: what the session task does with encoded
// frames, the viewer's acknowledgements, keyframe and resend requests, and
// its two pacing ticks (sound goes through media_sound.h). Video pacing (one
// video task per display, fed by stream index) plugs in here; without it the
// session runs with `media_none`, which sends no video.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/result.h"
#include "capture/video_types.h"
#include "startup/neighbours.h"

namespace quelt::session {

struct SessionShared;

class SessionMedia {
 public:
  virtual ~SessionMedia() = default;
  // Whether the 8 ms and 100 ms ticks are wanted at all (no timers otherwise).
  virtual bool uses_ticks() const { return false; }
  // Source 0 is enabled while the flow estimator holds sent frames.
  virtual bool wants_rtt_tick() const { return false; }
  virtual Result<void> rtt_tick() { return {}; }
  // Source 1: while admitted and acks.
  virtual Result<void> pacing_tick() { return {}; }
  virtual Result<void> on_frame(const EncodedFramePtr& frame) {
    (void)frame;
    return {};
  }
  virtual void on_frames_missed(uint64_t missed) { (void)missed; }
  // Datagrams of kinds 4 (keyframe request), 8 (frame acknowledgement) and
  // 10 (resend request).
  virtual Result<void> on_datagram(std::span<const uint8_t> datagram) {
    (void)datagram;
    return {};
  }
  // Bytes the session task sent itself (pongs, sound, the pointer), for the
  // flow estimator.
  virtual void sent_bytes(size_t n) { (void)n; }
  // The session ends: release the video demand and the flow flags.
  virtual void end() {}
};

// Sends nothing and counts nothing.
std::unique_ptr<SessionMedia> media_none(const std::shared_ptr<SessionShared>& shared);

}  // namespace quelt::session
