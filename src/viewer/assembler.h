// Turns one display's video fragments back into whole frames for the
// decoder: keeps delta frames from the decoder until everything before them
// arrived, asks the host for keyframes and (when the host offers it) for the
// fragments that went missing. Pure logic on a clock the caller gives.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "proto/framing.h"

namespace quelt::viewer {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

struct DeliveredFrame {
  Bytes data;
  uint64_t timestamp = 0;
  uint32_t frame = 0;
  bool keyframe = false;
  bool hevc = false;
  bool keeps_patches = false;
};

// What the session sends for each event (see `assembler_event_datagram`).
struct Delivered {
  bool operator==(const Delivered&) const = default;
};
struct Ack {
  uint32_t frame = 0;
  bool operator==(const Ack&) const = default;
};
struct KeyframeRequest {
  bool operator==(const KeyframeRequest&) const = default;
};
struct Nack {
  uint32_t frame = 0;
  std::vector<uint16_t> indices;  // empty: the whole frame
  bool operator==(const Nack&) const = default;
};
using AssemblerEvent = std::variant<Delivered, Ack, KeyframeRequest, Nack>;

// The datagram for an event of display `display`; empty for `Delivered`.
Bytes assembler_event_datagram(const AssemblerEvent& event, uint8_t display);

class FrameAssembler {
 public:
  explicit FrameAssembler(Instant now);

  // Back to the fresh state, keeping the NACK mode.
  void reset(Instant now);
  void set_nack(bool on) { nack_ = on; }
  bool nack() const { return nack_; }

  void push_fragment(const FragmentHeader& header, ByteView datagram, Instant now);
  // The host's notice that it can no longer send `frame`.
  void frame_unavailable(uint32_t frame, Instant now);
  // Every 10 ms, with the smoothed round trip (zero before the first sample).
  void poll(std::chrono::milliseconds round_trip, Instant now);
  void request_keyframe(Instant now);

  std::vector<AssemblerEvent> take_events();
  std::vector<DeliveredFrame> take_delivered();
  uint64_t dropped() const { return dropped_; }
  bool waiting_keyframe() const { return waiting_keyframe_; }
  size_t pending_count() const { return pending_.size(); }
  size_t ready_count() const { return ready_.size(); }

 private:
  struct PendingFrame {
    std::vector<std::optional<Bytes>> fragments;
    Instant first_seen{}, last_seen{};
    std::optional<Instant> last_nack;
    size_t received = 0;
    uint64_t timestamp = 0;
    uint16_t checksum = 0;
    bool keyframe = false, hevc = false, keeps_patches = false;
    uint16_t highest_index = 0;
  };

  void complete(uint32_t frame, PendingFrame pf, Instant now);
  void deliver(uint32_t frame, PendingFrame pf, Instant now);
  void give_up(Instant now);
  void nack_frame(uint32_t frame, PendingFrame& pf, bool later_seen, Instant now);
  void erase_through(uint32_t frame);  // pending and ready frames numbered at or below
  void bound_memory(Instant now);

  std::vector<AssemblerEvent> events_;
  std::vector<DeliveredFrame> delivered_;
  std::optional<uint32_t> newest_;
  std::optional<uint32_t> skipped_through_;
  std::optional<uint32_t> last_delivered_;
  Instant started_;
  Clock::duration keyframe_backoff_;
  std::optional<Instant> stall_since_;
  std::optional<Instant> keyframe_requested_at_;
  std::unordered_map<uint32_t, Instant> whole_frame_requests_;
  std::map<uint32_t, PendingFrame> pending_;
  std::map<uint32_t, PendingFrame> ready_;
  uint64_t dropped_ = 0;
  bool waiting_keyframe_ = true;
  bool nack_ = false;
  std::optional<bool> stream_hevc_;
};

}  // namespace quelt::viewer
