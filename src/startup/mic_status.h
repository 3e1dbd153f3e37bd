// Whether viewers' microphones can reach apps on this computer, for the
// command line's status line.
#pragma once

#include <optional>
#include <string>

namespace quelt {

// The recording device apps here pick to hear a viewer's microphone, or
// nothing when the virtual microphone is not set up (or no sound server
// answers).
std::optional<std::string> mic_status_load();

}  // namespace quelt
