// Which of two release numbers is the later one.
#pragma once

#include <string_view>

namespace quelt::update {

// Pieces between "." and "-" compared as numbers, a piece that isn't one
// counting 0; of two lists where one starts the other, the longer is newer.
bool version_is_newer(std::string_view a, std::string_view b);

}  // namespace quelt::update
