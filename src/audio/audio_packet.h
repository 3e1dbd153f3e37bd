// One packet of the host's audio channel: the 16-byte packet header (type,
// channel count, sequence number, timestamp in microseconds) and its payload,
// immutable and shared by every subscriber.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/broadcast.h"
#include "proto/framing.h"

namespace quelt {

struct AudioPacket {
  // The packet's type is its datagram kind: PCM (48 kHz stereo 16-bit), a
  // viewer's microphone, or Opus.
  static constexpr uint8_t kPcm = kind_byte(DatagramKind::kPcmAudio);
  static constexpr uint8_t kMic = kind_byte(DatagramKind::kMicPcm);
  static constexpr uint8_t kOpus = kind_byte(DatagramKind::kOpusAudio);

  std::shared_ptr<const std::vector<uint8_t>> bytes;

  std::span<const uint8_t> view() const {
    return bytes ? std::span<const uint8_t>(*bytes) : std::span<const uint8_t>();
  }
  uint8_t type() const { return bytes && !bytes->empty() ? (*bytes)[0] : 0; }
};

// The audio channel keeps the newest 24 packets for slow subscribers.
using AudioChannel = Broadcast<AudioPacket>;
inline constexpr size_t kAudioChannelCapacity = 24;

// Where finished packets go (a channel's sender, or a test's list).
using AudioPacketSink = std::function<void(AudioPacket)>;

}  // namespace quelt
