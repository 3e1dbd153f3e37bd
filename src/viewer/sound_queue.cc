#include "viewer/sound_queue.h"

#include <algorithm>

namespace quelt::viewer {

std::atomic<uint64_t>& viewer_audio_frames_played() {
  static std::atomic<uint64_t> frames{0};
  return frames;
}

void sound_queue_push(SoundQueue& queue, std::span<const int16_t> samples, unsigned channels) {
  if (channels == 0) channels = 1;
  std::lock_guard lock(queue.mutex);
  for (size_t f = 0; (f + 1) * channels <= samples.size(); ++f) {
    float left = static_cast<float>(samples[f * channels]) / 32768.0f;
    float right = channels >= 2 ? static_cast<float>(samples[f * channels + 1]) / 32768.0f : left;
    queue.samples.push_back(left);
    queue.samples.push_back(right);
  }
  if (queue.samples.size() > kSoundQueueCap) {
    queue.samples.erase(queue.samples.begin(), queue.samples.end() - kSoundQueueKeep);
  }
}

void sound_output_fill(SoundQueue& queue, SoundOutputState& st, float volume, float* out, size_t frames) {
  volume = std::clamp(volume, 0.0f, 1.0f);
  const unsigned ch = std::max(1u, st.channels);
  std::lock_guard lock(queue.mutex);
  auto& q = queue.samples;
  if (!queue.playing && q.size() >= kSoundStartAt) queue.playing = true;
  uint64_t played = 0;
  for (size_t k = 0; k < frames; ++k) {
    float left = 0, right = 0;
    if (queue.playing && q.size() >= kSoundStopBelow) {
      auto i = static_cast<size_t>(st.position);
      float f = static_cast<float>(st.position - static_cast<double>(i));
      auto at = [&](size_t idx) { return idx < q.size() ? q[idx] : 0.0f; };
      left = at(2 * i) * (1 - f) + at(2 * i + 2) * f;
      right = at(2 * i + 1) * (1 - f) + at(2 * i + 3) * f;
      st.position += st.step;
      size_t whole = std::min(static_cast<size_t>(st.position), q.size() / 2);
      q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(2 * whole));
      st.position -= static_cast<double>(whole);
      ++played;
    } else {
      queue.playing = false;
    }
    for (unsigned c = 0; c < ch; ++c) out[k * ch + c] = st.muted ? 0.0f : (c % 2 == 0 ? left : right) * volume;
  }
  viewer_audio_frames_played().fetch_add(played);
}

}  // namespace quelt::viewer
