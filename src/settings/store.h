// Loading and saving the settings under managed policy, first run, and the
// locked read-modify-write that every change from a person goes through.
#pragma once

#include <functional>
#include <string_view>

#include "base/result.h"
#include "policy/managed.h"
#include "settings/settings.h"

namespace quelt {

// The file's record with every value a policy pins forced into it. While
// settings.json can't be used, the safe side instead: the defaults, but
// asking before guests and listening on this computer alone, so that a
// damaged file never runs the host more open than its owner had it.
Settings settings_load();
Settings settings_safe_side();
inline constexpr std::string_view kSafeSideText =
    "until it is fixed, Quelt asks before guests and listens on this computer only";

// Writes the record, except that keys a policy pins keep the values stored
// on disk. A stored file that cannot be read or parsed is kept aside as
// settings.json.bad (or .bad.N) first and the fact logged.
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
