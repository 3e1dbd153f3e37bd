// What the viewer remembers per host in `viewer.json`: sound, volume, the
// "⌘ as Ctrl" choice and the credentials the host handed out. Every call
// reads the file; every change is a locked read-modify-write. The file is the
// owner's alone (0600 in a 0700 folder); the pass and the token in it are
// sealed under the user's keyring (viewer/protect.h) and read as absent
// while they can't be opened. Without a key they are never written in
// clear: they last for this session, and are written once the key comes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "json/record.h"

namespace quelt::viewer {

struct MachinePrefs {
  std::optional<bool> swap;
  std::optional<bool> audio;
  std::optional<float> volume;
  std::optional<std::pair<std::string, uint64_t>> pass;  // text and expiry (Unix seconds)
  std::optional<std::string> token;
  bool operator==(const MachinePrefs&) const = default;
};
QUELT_JSON_DECLARE(MachinePrefs);

using ViewerPrefs = std::map<std::string, MachinePrefs>;

// Empty when the file is missing or unusable; with the secrets this session
// holds unsealed (the keyring didn't answer) over the file's.
ViewerPrefs load_viewer_prefs();
// Whether a pass or token of this process could only be kept for the
// session: no keyring, or none that answered in time.
bool viewer_secrets_session_only();
MachinePrefs load_machine_prefs(const std::string& host);
// The saved pass while its expiry is strictly later than `now` (Unix seconds).
std::optional<std::string> load_machine_credential(const std::string& host);
std::optional<std::string> load_machine_credential(const std::string& host, int64_t now);

enum class PrefFlag { kSwap, kAudio };
void viewer_prefs_set_flag(const std::string& host, PrefFlag field, bool on);
void viewer_prefs_set_volume(const std::string& host, float volume);
void viewer_prefs_set_token(const std::string& host, std::string token);
void viewer_prefs_set_pass(const std::string& host, std::string pass, uint64_t expires);
void viewer_prefs_clear_credentials(const std::string& host);

// The file's text and its reading, for tests and tools: values as stored.
std::string viewer_prefs_text(const ViewerPrefs& prefs);
std::optional<ViewerPrefs> viewer_prefs_parse(std::string_view text);

}  // namespace quelt::viewer
