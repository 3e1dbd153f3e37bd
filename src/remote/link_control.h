// The bridge's control of the host-to-browser datagram road: a data channel
// reports no loss, only what it still holds, so each host datagram is
// forwarded or dropped to keep that backlog within a budget of 120 ms at the
// host's target bitrate. Whole frames are dropped, keyframes asked for once
// the channel drains, drops reported to the shared rate, and once a second
// the rate the link carried becomes the peer's bitrate cap, until the
// browser acknowledges frames itself. Plain state on the caller's clock,
// owned by one bridge.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "messages/hello.h"
#include "rate/flow.h"
#include "rate/flow_masks.h"

namespace quelt::rate {
class VideoDemandMap;
}

namespace quelt::remote {

// The bridge's "d" channel as this needs it.
class DatagramChannel {
 public:
  virtual ~DatagramChannel() = default;
  // What the channel holds unsent; 0 when it can't be read.
  virtual uint64_t buffered_amount() const = 0;
  // One binary message, refused past the channel's buffer limit.
  virtual bool offer(std::span<const uint8_t> bytes) = 0;
};

// What the control reaches outside the bridge.
struct BridgeLinkEnv {
  std::function<uint32_t()> target_bitrate;  // the host's shared target, bits per second
  std::function<void(const messages::Report&)> net_stats_apply;
  std::function<void(std::span<const uint8_t>)> send_datagram;  // on the local session; failures ignored
  rate::VideoDemandMap* demand = nullptr;                       // keyed by the peer's id
  rate::FlowMaskBoard* masks = nullptr;
  uint64_t peer_id = 0;
  std::string peer_text;
  uint64_t session_number = 0;  // from the counter that numbers viewer sessions
};

enum class DisplayMode : uint8_t { kUnset, kSend, kDrop };

struct DisplaySend {
  uint32_t last_frame = 0;
  DisplayMode mode = DisplayMode::kUnset;
};

class BridgeLinkControl {
 public:
  using Instant = rate::Instant;
  BridgeLinkControl(bool rtp_video, Instant now, BridgeLinkEnv env);
  ~BridgeLinkControl();
  BridgeLinkControl(const BridgeLinkControl&) = delete;
  BridgeLinkControl& operator=(const BridgeLinkControl&) = delete;

  bool link_tick_enabled() const { return !rtp_video_ && !acks_seen_; }
  bool drain_tick_enabled() const { return rate::flow_oldest_outstanding(flow_) != nullptr; }

  // One host datagram; `channel` is the bridge's current "d" channel.
  void downlink_datagram(std::span<const uint8_t> d, DatagramChannel* channel, Instant now);
  // One acknowledgement from the browser.
  void on_frame_ack(uint8_t display, std::chrono::microseconds delay, uint32_t frame, Instant now);
  // Every 8 ms while frames are unacknowledged.
  void drain_tick(DatagramChannel* channel, bool video_wanted, Instant now);
  // Every second while the link caps.
  void link_tick(DatagramChannel* channel, bool video_wanted, Instant now);
  // The per-session entry goes; the demand entry goes with the registration.
  void end();

  // For tests and the bridge's own lines.
  uint64_t budget() const;
  std::optional<uint32_t> link_cap() const { return link_cap_; }
  uint64_t standing_queue() const { return standing_queue_; }
  const DisplaySend& display(size_t i) const { return display_send_[i]; }
  uint64_t dropped_packets() const { return dropped_packets_; }
  uint32_t dropped_frames() const { return dropped_frames_; }
  bool acks_seen() const { return acks_seen_; }
  rate::FlowEstimator& flow() { return flow_; }

 private:
  uint64_t queued(uint64_t buffered) const;
  void report(Instant now);
  void set_demand(bool on, uint32_t cap);

  bool rtp_video_;
  bool acks_seen_ = false;
  DisplaySend display_send_[4];
  uint32_t dropped_frames_ = 0;
  uint64_t dropped_packets_ = 0;
  uint64_t window_dropped_ = 0;
  uint64_t window_sent_ = 0;
  uint64_t window_start_buffered_ = 0;
  Instant window_start_;
  std::optional<uint64_t> min_buffered_;
  uint64_t standing_queue_ = 0;
  std::optional<uint32_t> link_cap_;
  uint32_t clear_seconds_ = 0;
  Instant last_keyframe_request_;
  Instant last_drop_report_;
  Instant last_drop_summary_;
  rate::FlowEstimator flow_;
  std::optional<rate::SessionMasks> rate_slot_;
  BridgeLinkEnv env_;
};

}  // namespace quelt::remote
