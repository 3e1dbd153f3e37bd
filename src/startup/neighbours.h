// What the start-up helpers use of subsystems that are not built yet: the
// test-mode sound generator and the debug text of input events. Each keeps the shape its callers need and answers
// honestly that the feature is not there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio/audio_packet.h"
#include "base/result.h"
#include "proto/framing.h"

namespace quelt {

// "MouseMove { x: 0.5, y: 1.0, stream: 0 }": the variant and its fields.
std::string input_event_debug_text(const InputEvent& event);

// Packets of the host's audio channel (type 5 PCM, type 7 Opus).
using RawSoundPacket = AudioPacket;

// Where the test sound goes; false when the receiving side is gone.
using AudioSender = std::function<bool(RawSoundPacket)>;

// Whether anyone may listen now (a viewer is connected); none given: always.
using AudioListened = std::function<bool()>;

// Body of the test sound thread: a 440 Hz sine at -20 dBFS on both channels,
// as 5 ms type-5 packets (240 frames) every 5 ms, until the sender is closed.
// While nobody listens it makes nothing and looks again every 100 ms.
void testmode_audio_loop(const AudioSender& sender, const AudioListened& listened = {});
inline constexpr double kTestToneHz = 440.0;
inline constexpr double kTestToneAmplitude = 0.1;  // -20 dBFS

}  // namespace quelt
