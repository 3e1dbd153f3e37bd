#include "settings/keys.h"

#include "base/text.h"
#include "settings/rows.h"

namespace quelt {

using settings_rows::SettingRow;

namespace {

const SettingRow* find_row(std::string_view key) {
  for (const auto& row : settings_rows::setting_rows()) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

Error unknown_key(std::string_view key) {
  return make_error("unknown setting " + std::string(key) + "; see quelt config");
}

}  // namespace

Result<SettingEffect> settings_change(Settings& settings, std::string_view key, std::string_view value) {
  const SettingRow* row = find_row(key);
  if (!row) return unknown_key(key);
  // Values come from outside (the command line, the app, the admin API); the
  // rules and the file's form assume UTF-8 text.
  if (!text::utf8_valid(value)) return make_error("that isn't valid UTF-8 text");
  // Work on a copy so that a failing check changes nothing.
  Settings changed = settings;
  auto effect = row->set(changed, text::trim(value));
  if (!effect) return effect.error();
  settings = std::move(changed);
  return std::move(*effect);
}

Result<void> settings_set(Settings& settings, std::string_view key, std::string_view value) {
  Settings changed = settings;
  auto effect = settings_change(changed, key, value);
  if (!effect) return effect.error();
  if (*effect) {
    if (auto r = (*effect)(); !r) return r;
  }
  settings = std::move(changed);
  return {};
}

const std::vector<SettingKey>& setting_keys() {
  static const std::vector<SettingKey> keys = [] {
    std::vector<SettingKey> out;
    for (const auto& row : settings_rows::setting_rows()) out.push_back({row.key, row.help});
    return out;
  }();
  return keys;
}

Result<std::string> settings_get(const Settings& settings, std::string_view key) {
  const SettingRow* row = find_row(key);
  if (!row) return unknown_key(key);
  return row->get(settings);
}

}  // namespace quelt
