// Video pacing of one viewer session, without any I/O: the session task
// calls these from its event loop and does the sending itself. It owns the
// session's send-rate estimator, its resend store, its display masks, its
// acknowledgement-driven bitrate controller and its entry in the
// video-demand map; dropping it withdraws the masks and the demand.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "rate/ack_rate.h"
#include "rate/demand.h"
#include "rate/flow.h"
#include "rate/flow_masks.h"
#include "rate/retransmit.h"
#include "rate/viewer_datagrams.h"

namespace quelt::rate {

// Bytes still queued in the transport: the free datagram space right after
// the accept less the free space now, or 0.
inline uint64_t queued_bytes(uint64_t queue_base, uint64_t free_space) {
  return queue_base > free_space ? queue_base - free_space : 0;
}

struct ResendAnswer {
  enum class Kind {
    kIgnore,       // not a well-formed resend request
    kUnavailable,  // send `notice`: the frame is gone
    kResend,       // send `fragments` (possibly none); on a failed send, send `notice` instead
  };
  Kind kind = Kind::kIgnore;
  std::vector<uint8_t> notice;  // the 8-byte resend-unavailable record for the stream and frame
  std::vector<Datagram> fragments;
};

enum class AckTick {
  kIdle,      // video off (any published demand withdrawn)
  kPaced,     // the controller ran; its wish is published as the demand
  kFellBack,  // acknowledgements stopped: log the fall-back to reports and clear `acks`
};

class VideoPacer {
 public:
  VideoPacer(FlowMaskBoard& board, uint64_t session_id, VideoDemand demand,
             const FrameRateTable* frame_rates = nullptr);
  VideoPacer(const VideoPacer&) = delete;
  VideoPacer& operator=(const VideoPacer&) = delete;
  ~VideoPacer() { end(); }

  // Before sending a frame: acknowledgement mode once the viewer's acks are
  // known, and the transport's progress.
  void before_frame(bool acks, uint64_t queued, Instant now);
  // After sending it (`bytes` 0 when nothing went out).
  void after_frame(uint8_t stream, uint32_t sequence, uint64_t bytes, Instant now);
  // The frame's datagrams exactly as sent, for resends (only while `nack` is set).
  void store_frame(uint8_t stream, uint32_t sequence, std::vector<Datagram> datagrams, Instant now);
  // Every other datagram sent to the viewer (resends, pongs, cursor, audio).
  void add_sent(uint64_t bytes) { flow_add_sent_bytes(flow_, bytes); }

  // A parsed acknowledgement (`ack_parse`); the session sets `acks` first.
  void on_ack(const FrameAck& ack, Instant now);
  // A kind-10 datagram; with `nack` clear every request is answered as unavailable.
  ResendAnswer on_resend_request(ByteSpan datagram, bool nack, Instant now);

  // Whether the 8 ms tick has work: frames are outstanding.
  bool tick_8ms_wanted() const { return !flow_.records.empty(); }
  void tick_8ms(double transport_rtt_ms, uint64_t queued, bool video_on, Instant now);
  // Every 100 ms while the viewer acknowledges; `ceiling` gives the host's
  // bitrate ceiling and is read once, when the controller is made.
  AckTick tick_100ms(bool video_on, const std::function<uint32_t()>& ceiling, Instant now);

  // Whether a keyframe request for the display (none: all) is passed on.
  bool keyframe_request_pass(std::optional<uint8_t> display, Instant now) { return keyframes_.pass(display, now); }

  // Withdraws the display masks and the demand; also done when dropped.
  void end();

  FlowEstimator& flow() { return flow_; }
  const RetransmitStore& store() const { return store_; }
  const std::optional<AckRate>& controller() const { return controller_; }
  std::optional<uint32_t> published_demand() const { return demand_published_; }
  const SessionMasks& masks() const { return masks_; }

 private:
  void withdraw_demand();

  FlowEstimator flow_;
  RetransmitStore store_;
  SessionMasks masks_;
  VideoDemand demand_;
  std::optional<uint32_t> demand_published_;
  std::optional<AckRate> controller_;
  KeyframeGate keyframes_;
};

}  // namespace quelt::rate
