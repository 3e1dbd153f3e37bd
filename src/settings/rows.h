// One row per setting: its key and help, its place in settings.json, its
// rule and its reading. The key list, the file's fields and settings_set all
// come from these rows. Internal to the settings library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "settings/settings.h"

namespace quelt::settings_rows {

// The member settings.json stores a setting in; monostate when the setting
// lives elsewhere (a side file, the agents store).
using Field = std::variant<std::monostate, bool Settings::*, std::optional<std::string> Settings::*,
                           std::optional<std::filesystem::path> Settings::*, std::vector<std::string> Settings::*,
                           std::vector<uint16_t> Settings::*, uint32_t Settings::*>;

// The member's name in the file and its place in the file's order; rank -1
// when the setting is not in the file.
struct FileSlot {
  const char* name = nullptr;
  int rank = -1;
};

// What a change does outside the record (a side file, the power settings,
// the agents store), run by the caller once the record is written.
using Effect = std::function<Result<void>()>;
// Checks a value and writes it into the record; the effect is not run yet.
using Setter = std::function<Result<Effect>(Settings&, std::string_view)>;
using Getter = std::function<std::string(const Settings&)>;

struct SettingRow {
  std::string_view key;
  std::string_view help;
  FileSlot file;
  Field field;
  Setter set;
  Getter get;
};

// In key order.
const std::vector<SettingRow>& setting_rows();
// The rows stored in settings.json, in the file's order.
const std::vector<const SettingRow*>& setting_file_rows();

}  // namespace quelt::settings_rows
