// This computer's address on its local network, as other devices there
// would reach it: a private IPv4 address, never link-local or a tailnet's.
#pragma once

#include <optional>
#include <vector>

#include "base/ip.h"
#include "nearby/gate.h"

namespace quelt::nearby {

// 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16 (link-local and 100.64.0.0/10 are not).
bool ip_is_lan_v4(const IpAddress& address);

// The routed address when it is such an address, else the first such
// interface address in order.
std::optional<IpAddress> local_ip_pick(const std::optional<IpAddress>& routed,
                                       const std::vector<LocalNetwork>& interfaces);

// The pick over the source address the kernel would route outside with (a
// connected UDP socket, nothing sent) and local_networks(). Failures give none.
std::optional<IpAddress> local_ip_probe();

}  // namespace quelt::nearby
