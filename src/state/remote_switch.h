// The remote-access switch: the marker `remote/enabled` in the configuration
// folder, under the managed policy `remote`, and the quick-support marker
// that would turn remote access back off when a support session ends. The
// running host's rendezvous link follows the marker by itself.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace quelt {

// `remote/enabled` in the configuration folder.
std::filesystem::path remote_marker_path();
// `support-remote-on` in the configuration folder.
std::filesystem::path support_marker_path();

// The `remote` policy decides when set (on only for "on"); otherwise the
// marker does, by existing. Never fails.
bool remote_setting_enabled();

// Refused with the policy's message when the `remote` policy pins the other
// value; on writes the marker ("1"), off deletes it, ignoring every error.
Result<void> remote_set_enabled(bool on);

// Deletes the quick-support marker, ignoring every error.
void support_clear_remote_marker();

}  // namespace quelt
