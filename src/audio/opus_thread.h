// The thread "quelt-opus": while at least one viewer listens, re-frames the
// type-5 PCM packets of the audio channel into 10 ms stereo frames, encodes
// them with Opus (96 kbit/s, restricted low delay) and puts type-7 packets
// back on the same channel, stamped with the clock of the PCM they came from.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/audio_packet.h"
#include "base/result.h"

namespace quelt {

class OpusAudioEncoder {
 public:
  static Result<std::unique_ptr<OpusAudioEncoder>> make();
  ~OpusAudioEncoder();
  OpusAudioEncoder(const OpusAudioEncoder&) = delete;
  OpusAudioEncoder& operator=(const OpusAudioEncoder&) = delete;

  // Feeds one packet of the channel; every finished Opus packet goes to `sink`.
  void encode_packets(std::span<const uint8_t> packet, const AudioPacketSink& sink);
  // Nobody listens: the partial frame goes, the next encode starts afresh.
  void idle();
  // The receiver fell behind: the partial frame goes.
  void lagged();

  uint32_t packet_count() const { return packet_count_; }
  size_t buffered_values() const { return stereo_.size(); }

 private:
  struct Codec;
  explicit OpusAudioEncoder(std::unique_ptr<Codec> codec);
  std::unique_ptr<Codec> codec_;
  std::vector<int16_t> stereo_;
  std::vector<uint8_t> out_;
  std::optional<uint32_t> expected_;
  std::optional<std::chrono::steady_clock::time_point> previous_arrival_;
  uint64_t timestamp_ = 0;
  uint32_t packet_count_ = 0;
  bool reset_ = false;
};

// Subscribes first, so nothing sent after the call is missed, then starts
// "quelt-opus" (a warning when it cannot start). `listeners`: how many of the
// host's viewers listen to Opus sound, which it encodes only while above 0.
void opus_start_thread(AudioChannel::Sender sender, std::shared_ptr<const std::atomic<uint32_t>> listeners);

// The thread's body; ends when the channel closes or `stop` is set.
void opus_thread_main(AudioChannel::Receiver receiver, AudioChannel::Sender sender,
                      const std::atomic<uint32_t>& listeners, const std::atomic<bool>& stop);

}  // namespace quelt
