// The commands about other devices: `nearby` (the computers found on the
// local network) and `notifications` (the devices that get this computer's
// notifications: list, test, off).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli/print.h"
#include "nearby/browse.h"

namespace quelt::cli {

// Starts browsing, waits 2 s and lists what was found.
std::vector<nearby::NearbyComputer> nearby_find();
Result<void> nearby_command(const std::function<std::vector<nearby::NearbyComputer>()>& find, const Print& print);

// The list, `test` and `off`; a damaged `push.json` is named on `warn`.
Result<void> notifications_command(std::string_view action, const std::optional<std::string>& id, const Print& print,
                                   const Print& warn);

}  // namespace quelt::cli
