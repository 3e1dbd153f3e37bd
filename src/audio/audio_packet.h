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

namespace quelt {

struct AudioPacket {
  // Type 5: PCM, 48 kHz stereo 16-bit. Type 6: a viewer's microphone. Type 7: Opus.
  static constexpr uint8_t kPcm = 5;
  static constexpr uint8_t kMic = 6;
  static constexpr uint8_t kOpus = 7;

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
