// The shapes pages build from the plain ones of page.h: a row of choice
// chips and a row with a status badge and trailing buttons.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/page.h"

namespace quelt::app {

// Choice chips `<id>/<index>` on a subtle fill, the selected one marked. A
// click on another chip hands back its index ("0", "1", ...); the selected
// chip, and every chip of an inactive set, does nothing. A selected index
// past the end marks none.
Control chips(std::string id, std::vector<std::string> options, size_t selected, bool inactive = false);
// The chips at the end of a row titled `label`.
Row chip_row(std::string id, std::string label, std::vector<std::string> options, size_t selected,
             bool inactive = false);

// A row behind an icon badge in the status colour (the primary colour
// where none is given), with its buttons at the end.
Row button_row(std::string icon, std::optional<Role> status, std::string title, std::string description,
               std::vector<Control> buttons);

}  // namespace quelt::app
