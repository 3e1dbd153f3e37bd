// Loading and saving the settings under managed policy, first run, and the
// locked read-modify-write that every change from a person goes through.
#pragma once

#include <functional>
#include <string_view>

#include "base/result.h"
#include "policy/managed.h"
#include "settings/settings.h"

namespace quelt {

// The file's record with every value a policy pins forced into it; without
// a file the record's defaults, or the first-run defaults once a file was
// kept here (its marker settings.seen): deleting the file never opens the
// host more than a first run does. While settings.json can't be used,
// the safe side instead, so that a damaged file never runs the host more
// open than its owner had it, whatever the owner's choices were: everyone is
// asked first, a device whose system can't be told is refused, a passkey
// must verify its person, and the host listens on this computer alone.
Settings settings_load();
Settings settings_safe_side();
// The first-run defaults: the record's defaults, asking before guests.
Settings settings_first_run_defaults();
inline constexpr std::string_view kSafeSideText =
    "until it is fixed, Quelt asks before anyone connects, refuses devices whose system it can't tell and listens "
    "on this computer only; changes are refused so that the owner's choices stay in the file";

// Writes the record, except that keys a policy pins keep the values stored
// on disk. While the stored file can't be used the change is refused with
// why: the owner's choices are in it until it is repaired or removed.
Result<void> settings_save(const Settings& settings);

// Creates settings.json with the first-run defaults when it does not exist.
void settings_first_run();

// Loads, applies `change` and saves, all under the settings lock, so two
// processes changing different keys at once both keep their change.
Result<void> settings_update(const std::function<Result<void>(Settings&)>& change);

// settings_set, unless a managed policy pins the key to another value.
Result<void> settings_set_unless_managed(Settings& settings, std::string_view key, std::string_view value);

// One key changed for a person: settings_update with settings_set_unless_managed.
Result<void> settings_update_key(std::string_view key, std::string_view value);

}  // namespace quelt
