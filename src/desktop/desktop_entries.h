// Names people know programs by: the freedesktop.org desktop entries under
// $XDG_DATA_HOME and $XDG_DATA_DIRS ("applications" folders).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelt {

// The `Name` of the first entry whose `StartupWMClass` (any letter case) or
// `Exec` program names the program at `path`; entries are read again every
// 30 seconds, or when the folders change.
std::optional<std::string> desktop_entry_name(std::string_view path);

}  // namespace quelt
