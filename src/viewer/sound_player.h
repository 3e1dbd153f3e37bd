// The viewer's sound: a `SoundPlayer` decodes the host's Opus (kind 7) and
// raw (kind 5) packets into the shared queue, which the thread
// "quelt-viewer-audio" plays on the default output. When muted
// (QUELT_VIEWER_MUTE) or when there is no sound server, a null output clocked
// in real time drains the queue instead, so played frames are still counted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "base/result.h"
#include "viewer/sound_queue.h"

namespace quelt::viewer {

class SoundPlayer {
 public:
  // `volume` is read once per device buffer (0-1).
  static Result<std::unique_ptr<SoundPlayer>> make(std::function<float()> volume);
  ~SoundPlayer();  // stops the output thread
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  // One Opus packet; an empty payload asks for loss concealment.
  void opus(std::span<const uint8_t> payload);
  // Raw 16-bit samples of `channels` interleaved channels.
  void pcm(std::span<const int16_t> samples, unsigned channels);

  SoundQueue& queue() { return *queue_; }

  struct Output;

 private:
  SoundPlayer() = default;
  std::shared_ptr<SoundQueue> queue_;
  std::unique_ptr<Output> output_;
  struct Decoder;
  std::unique_ptr<Decoder> decoder_;
};

// Volume slider events: percent to 0-1.
float sound_volume_from_percent(double percent);

}  // namespace quelt::viewer
