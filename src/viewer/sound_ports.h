// The viewer's own sound playback and microphone, as the engine's ports.
#pragma once

#include "viewer/ports.h"

namespace quelt::viewer {

SoundPlayerFactory viewer_sound_player();
MicrophoneFactory viewer_microphone();

}  // namespace quelt::viewer
