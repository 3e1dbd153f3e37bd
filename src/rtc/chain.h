// The chain a peer's RTP and RTCP pass through, as one table of stages by
// position. Outgoing RTP runs from the highest position down to the wire;
// incoming RTCP and RTP run from the wire up:
//
//   1000 congestion control   QueltEstimator over the base estimate; its
//                             rate event sets the pacer to twice the target
//   2000 transport-wide seq   numbers each packet as it leaves
//   3000 pacer                pacing.h: 10 Mb/s and a 1,000,000-bit budget
//                             at the start, at most 4,096 packets queued
//   4000 NACK responder       4,096 packets per track, resent on RTX
//   7000 NACK generator       the receive side (7000 to 10000): idle,
//   8000 transport-wide fb    as browsers send us no RTP
//  10000 receiver reports
//  11000 sender reports       one SR and CNAME a second per track
//  14000 keyframe requests    PLI and FIR to the track's feedback reader
//
// Pure logic on the caller's clock; the transport is a PacketSink.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/clock.h"
#include "rtc/nack_responder.h"
#include "rtc/pacer.h"
#include "rtc/packet.h"
#include "rtc/quelt_estimator.h"
#include "rtc/send_history.h"

namespace quelt::rtc {

class PacketSink {
 public:
  virtual ~PacketSink() = default;
  // The packet as it leaves; its transport-wide number is set when it has a slot.
  virtual void send_rtp(const OutPacket& p) = 0;
  virtual void send_rtcp(std::span<const uint8_t> compound) = 0;
};

enum class KeyframeRequestKind { kPli, kFir };

struct ChainTrack {
  uint32_t ssrc = 0;
  RtxStream rtx;
  std::vector<std::pair<uint8_t, uint8_t>> rtx_payload_types;  // media payload type -> RTX payload type
  std::string cname;
  // Called with each PLI or FIR for the track; must not block.
  std::function<void(KeyframeRequestKind)> on_keyframe_request;
};

struct StageInfo {
  int position;
  std::string_view name;
};

class Chain {
 public:
  // `cell`: where the target goes (none: a peer without video).
  Chain(PacketSink& sink, RemoteBitrateCell cell, Instant now);
  ~Chain();
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  static std::span<const StageInfo> stages();

  void add_track(ChainTrack t);
  // A track's new packet, entering at the top.
  void write(OutPacket p, Instant now);
  void on_rtcp(std::span<const uint8_t> compound, Instant now);
  void on_rtp(std::span<const uint8_t> packet, Instant now);
  // Every few milliseconds: the pacer, the estimator's timer, the reports.
  void tick(Instant now);

  // Tests: packets for which `drop` says true are counted as sent but never
  // reach the sink.
  void set_drop_hook(std::function<bool(const OutPacket&)> drop);

  const Pacer& pacer() const;
  const QueltEstimator& estimator() const;
  uint64_t retransmissions() const;
  uint64_t rtcp_unreadable() const;

  struct Stages;

 private:
  std::unique_ptr<Stages> s_;
};

}  // namespace quelt::rtc
