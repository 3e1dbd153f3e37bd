// Plugs the viewer's own sound playback and microphone into the engine's
// ports, unless something else (a test) plugged its own first.
#pragma once

namespace quelt::viewer {

void viewer_sound_ports_install();

}  // namespace quelt::viewer
