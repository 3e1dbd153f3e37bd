// The file root of the home-folder browser and the confinement every path
// from a viewer goes through: no "..", no drive or root part, links followed
// and the result kept inside the root and out of the configuration folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt::files {

// QUELT_FILES_ROOT in test mode when set; otherwise the user's home folder
// (USERPROFILE, else HOME); the empty path when neither is set.
std::filesystem::path files_root();

// The canonical absolute path of `requested` (relative to `root`, "/" or
// "\" separated, leading "/" ignored), or one of the browser's error texts.
Result<std::filesystem::path> home_path_check(const std::filesystem::path& root, std::string_view requested);

// Whether `path`, resolved with its links, lies inside the canonical root
// (name by name; the root counts as inside itself) and outside the
// configuration folder.
bool path_inside_root(const std::filesystem::path& canonical_root, const std::filesystem::path& path);

// Whether the canonical `path` is `base` or below it, name by name.
bool path_within(const std::filesystem::path& base, const std::filesystem::path& path);

// A path in `folder` for the last component of `name` that no entry holds
// right now: the name itself, else "stem (1).ext", "stem (2).ext", ...; a
// name that is empty, not text or begins with "." is "file".
std::filesystem::path unique_file_path(const std::filesystem::path& folder, const std::string& name);

}  // namespace quelt::files
