// Small routines of the web server: a file writer that never leaves half a
// file behind, and the bind list as log text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quelt::web {

// Writes through "tmp-<pid>-<n>" in the target's folder (n counts per
// process), then renames over the target. Errors read "writing <target>: ...".
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// The temporary name the next write_file_atomic would use; for tests.
std::string next_temp_name_for_tests();

// "0.0.0.0" for no list; else the addresses as URL hosts joined by ", ".
std::string bind_list_text(const std::optional<std::vector<std::string>>& bind);

}  // namespace quelt::web
