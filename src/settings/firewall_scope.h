// The firewall scope the saved listen addresses imply.
#pragma once

#include <optional>

#include "platform/firewall.h"

namespace quelt {

// Any without settings.json or with an empty `bind`; Loopback when every
// address is this computer's; Tailscale when tailnet addresses (or the word)
// come with loopback ones at most; Any as soon as one other or wildcard
// address is there. Nothing when the settings can't be read.
std::optional<FirewallScope> firewall_scope_from_bind();

}  // namespace quelt
