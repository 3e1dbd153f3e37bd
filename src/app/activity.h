// The agents' recent activity as the app shows it: one short line per audit
// entry, newest first.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace quelt::app {

// Appends "name · action detail" (" (refused)" when `ok` is false) for each
// entry, the last one first; missing or mistyped keys take "Agent" and "".
void agent_activity_lines(const std::vector<nlohmann::json>& entries, std::vector<std::string>& out);

}  // namespace quelt::app
