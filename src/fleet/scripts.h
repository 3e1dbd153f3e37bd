// The owner's scripts that a manager's command may run: in `scripts` of the
// fleet folder, plain files in a plain folder that only the user or root can
// change, run with a time limit and their output handed back.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt {

// 0 when only the user or root can change `path`; 1 when its owner is
// someone else; 2 when a group or other write bit, or an access ACL entry,
// lets someone else write it. Links are not followed.
Result<int> path_owner_check(const std::filesystem::path& path);

// Runs the script `name` (checked already: letters, digits, ".", "-", "_")
// and gives its result text; a failure's text is the error.
Result<std::string> fleet_run_script(std::string_view name, std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace quelt
