// The bind list as log text.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quelt::web {

// "0.0.0.0" for no list; else the addresses as URL hosts joined by ", ".
std::string bind_list_text(const std::optional<std::vector<std::string>>& bind);

}  // namespace quelt::web
