// What a host's /config.json tells another process: its WebTransport port
// and MAC addresses. Used by the tailnet's computer list and the firewall
// rule, which asks the user's own running host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quelt::tailscale {

struct HostConfigAnswer {
  uint16_t wt_port = 0;
  std::vector<std::string> macs;
};

// GETs `url` with curl (no proxy, 1.5 s); none when it gave no usable
// "wtPort". Blocking.
std::optional<HostConfigAnswer> host_config_fetch(const std::string& url);

}  // namespace quelt::tailscale
