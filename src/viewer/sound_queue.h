// The viewer's sound queue and what drains it: decoded samples wait here as
// interleaved stereo floats until the output takes them, resampled to the
// device rate. Bounded whatever the host sends: past 120 ms the backlog is
// cut to the newest 30 ms.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>

namespace quelt::viewer {

inline constexpr size_t kSoundQueueCap = 11520;  // samples: 120 ms of stereo
inline constexpr size_t kSoundQueueKeep = 2880;  // 30 ms
inline constexpr size_t kSoundStartAt = 2880;    // playback starts with this much waiting
inline constexpr size_t kSoundStopBelow = 4;

struct SoundQueue {
  std::mutex mutex;
  std::deque<float> samples;  // left, right, left, ...
  bool playing = false;
};

// Appends 16-bit samples of `channels` interleaved channels (0 counts as 1;
// mono plays on both sides, channels past two are ignored), then trims.
void sound_queue_push(SoundQueue& queue, std::span<const int16_t> samples, unsigned channels);

// What the output keeps between device buffers.
struct SoundOutputState {
  unsigned channels = 2;  // the device's
  double step = 1.0;      // 48000 / device rate
  double position = 0;    // in stereo frames
  bool muted = false;
};

// Fills `frames` device frames of `state.channels` floats; even channels get
// left, odd ones right, times `volume` (clamped to 0-1), zeros when muted.
void sound_output_fill(SoundQueue& queue, SoundOutputState& state, float volume, float* out, size_t frames);

// Device frames played from the queue, process-wide (the self-test reads it).
std::atomic<uint64_t>& viewer_audio_frames_played();

}  // namespace quelt::viewer
