// Where the app opens a saved computer. Blocking (it probes the network).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/ip.h"

namespace quelt::app {

// The first of the computer's base addresses whose /config.json answers
// within 1.5 s, else the last of them, with "/" after it. `pinned` makes
// the computer's name resolve to that address; without it
// QUELT_VIEWER_RESOLVE may.
std::string computer_url_resolve(std::string_view address, const std::optional<IpAddress>& pinned = std::nullopt);

}  // namespace quelt::app
