// System sound: the thread "quelt-audio" records what the default output
// plays, converts it to 48 kHz stereo 16-bit and publishes 5 ms type-5
// packets on the audio channel. It follows a change of the default output,
// never records the virtual microphone's own output, and keeps retrying while
// there is nothing to record, keeping the reason readable for sessions.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "audio/audio_packet.h"

namespace quelt {

// Starts "quelt-audio" for the life of the process; a thread that cannot be
// started leaves the host without system sound (one warning).
void audio_start_capture_thread(AudioChannel::Sender sender);

// The thread's body: runs until `stop` is set (never, for the host's thread).
void audio_capture_thread(AudioChannel::Sender sender, const std::atomic<bool>& stop);

// Why capture isn't running now, or nothing while it works.
std::optional<std::string> audio_output_name();

// Whether an output's name is the virtual microphone's playback side.
bool audio_is_own_mic_output(const std::string& name);

}  // namespace quelt
