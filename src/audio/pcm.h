// The host's one sound format towards viewers is 48 kHz interleaved stereo
// signed 16-bit. `PcmConverter` turns what an output plays into it,
// `PcmChunker` cuts it into 5 ms type-5 packets, and `pcm_write_mono_frames`
// goes the other way for the virtual microphone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "audio/audio_packet.h"
#include "platform/sound.h"

namespace quelt {

struct StereoFrame {
  float left = 0;
  float right = 0;
};

class PcmConverter {
 public:
  explicit PcmConverter(const CaptureFormat& format);

  // Appends the converted samples of every whole frame in `bytes` to `out`.
  void push(const uint8_t* bytes, size_t count, std::vector<int16_t>& out);

  const CaptureFormat& format() const { return format_; }
  const std::vector<StereoFrame>& gains() const { return gains_; }

 private:
  CaptureFormat format_;
  std::vector<StereoFrame> gains_;  // (left, right) per input channel
  double step_;
  double position_ = 0;
  bool held_ = false;
  StereoFrame previous_;
  std::vector<StereoFrame> mixed_;
  std::vector<StereoFrame> resampled_;
};

// One sample as 16-bit PCM: clamped to -1 … 1, times 32767, cut toward
// zero; NaN is silence.
int16_t to_i16(float v);

// Every set bit of the mask, lowest first, each as a value with that bit alone.
std::vector<uint32_t> channel_mask_speakers(uint32_t mask);
// The (left, right) gains of each speaker; (0, 0) for a value that isn't one
// bit or names a bit above 17.
std::vector<StereoFrame> speaker_gains(const std::vector<uint32_t>& speakers);

class PcmChunker {
 public:
  static constexpr size_t kChunkSamples = 480;  // 240 stereo frames, 5 ms
  static constexpr size_t kPacketBytes = 16 + 2 * kChunkSamples;

  // Appends and publishes every complete chunk.
  void push(const std::vector<int16_t>& samples, const AudioPacketSink& sink);
  void push(const std::vector<int16_t>& samples, AudioChannel::Sender& sender);
  // Forgets samples still waiting; the sequence number goes on.
  void clear_pending() { pending_.clear(); }

  size_t pending() const { return pending_.size(); }
  uint32_t next_sequence() const { return sequence_; }

 private:
  std::vector<int16_t> pending_;
  uint32_t sequence_ = 0;
};

// Writes mono samples into every channel of a device buffer in `format`;
// returns the frames written.
size_t pcm_write_mono_frames(const float* samples, size_t count, const CaptureFormat& format, uint8_t* dest,
                             size_t dest_bytes);

}  // namespace quelt
