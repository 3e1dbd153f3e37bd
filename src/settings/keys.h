// Setting keys: the kebab-case names people and programs use for settings,
// with key-by-key validation of values from outside.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "settings/settings.h"

namespace quelt {

struct SettingKey {
  std::string_view key;
  std::string_view help;
};

// The keys in order, with their help texts; the command line, the app and
// the admin page take their lists from here.
const std::vector<SettingKey>& setting_keys();

// What a change does outside the record (a side file, the lid action, the
// agents store); empty when nothing.
using SettingEffect = std::function<Result<void>()>;

// Parses and validates one value (trimmed first) and writes it into the
// record; what it does outside the record is handed back for the caller to
// run once the record is written. The error text is for the person; on an
// error nothing is changed. Does not refuse keys pinned by a policy (see
// settings_set_unless_managed).
Result<SettingEffect> settings_change(Settings& settings, std::string_view key, std::string_view value);

// settings_change with its effect run at once; when the effect fails the
// record is left as it was.
Result<void> settings_set(Settings& settings, std::string_view key, std::string_view value);

// The key's current value as text; never a secret.
Result<std::string> settings_get(const Settings& settings, std::string_view key);

// A `bind` value: split, parsed, repeats dropped; at least one address.
Result<std::vector<std::string>> parse_listen_addresses(std::string_view value);

// Each entry split and parsed as above, joined in order, repeats dropped;
// an empty result is fine.
Result<std::vector<std::string>> parse_listen_address_list(const std::vector<std::string>& entries);

}  // namespace quelt
