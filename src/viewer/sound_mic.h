// The viewer's microphone: the default input, mixed to mono, resampled to
// 48 kHz and sent to the host as 5 ms packets of kind 6 from the thread
// "quelt-viewer-mic", until the handle is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"

namespace quelt::viewer {

using DatagramSend = std::function<void(std::vector<uint8_t>)>;

// Turns device frames into 240-sample kind-6 packets.
class MicPacketizer {
 public:
  MicPacketizer(unsigned channels, uint32_t device_rate, DatagramSend send);
  // `frames` interleaved frames of the device's channels, -1..1.
  void push(const float* samples, size_t frames);
  uint32_t sequence() const { return sequence_; }

 private:
  unsigned channels_;
  double step_;  // device rate / 48000
  double phase_ = 0;
  float previous_ = 0;
  std::vector<int16_t> buffer_;
  uint32_t sequence_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  DatagramSend send_;
};

class MicHandle {
 public:
  ~MicHandle();  // stops the microphone
  struct Impl;
  explicit MicHandle(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Starts the microphone, sending each packet with `send` (which must be
// safe to call from another thread).
Result<std::unique_ptr<MicHandle>> viewer_mic_start(DatagramSend send);

}  // namespace quelt::viewer
