// Setting up the virtual microphone on this computer's sound server: a null
// output for the host to play into ("Speakers (Quelt Microphone)") and a
// recording source over what it plays ("Microphone (Quelt Microphone)") that
// apps pick as their microphone. The modules live until the sound server
// stops; installing again while they exist only reports them.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace quelt {

// Ends in a sentence for the user, or an error. Blocking (runs `pactl`).
// Once installed, the configuration folder remembers it: the modules go
// when the sound server restarts (a log-out, a crash), and the host sets
// them up again at its start.
Result<std::string> mic_install();

// Unloads the two modules from the sound server and forgets the install, so
// that the host's next start doesn't set them up again; a sentence for the
// user, or an error when the sound server can't be reached. Blocking.
Result<std::string> mic_uninstall();

// At the host's start: installs the microphone again when it was installed
// once and the sound server no longer has it. Blocking; logs what it did.
void mic_restore_installed();

// The `pactl` argument lists the installation runs, in order.
std::vector<std::string> mic_install_sink_args();
std::vector<std::string> mic_install_source_args();

}  // namespace quelt
