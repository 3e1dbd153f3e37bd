// System sound: the thread "quelt-audio" records what the default output
// plays, converts it to 48 kHz stereo 16-bit and publishes 5 ms type-5
// packets on the audio channel. It follows a change of the default output,
// never records the virtual microphone's own output, and keeps retrying while
// there is nothing to record, keeping the reason readable for sessions.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/audio_packet.h"

namespace quelt {

// Why a capture isn't running now, or nothing while it works; written by its thread.
class SoundProblem {
 public:
  std::optional<std::string> now() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  void set(std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> text_;
};

// Starts "quelt-audio", which ends with the host's threads; a thread that
// cannot be started leaves the host without system sound (one warning).
void audio_start_capture_thread(AudioChannel::Sender sender, std::shared_ptr<SoundProblem> problem);

// The thread's body: runs until `stop` is set.
void audio_capture_thread(AudioChannel::Sender sender, SoundProblem& problem, const std::atomic<bool>& stop);

// Whether an output's name is the virtual microphone's playback side.
bool audio_is_own_mic_output(const std::string& name);

}  // namespace quelt
