// Where a forwarded app is served: a port of its own beside the web
// listener, so its pages never share an origin with the host's.
#pragma once

#include <cstdint>

namespace quelt {

inline constexpr uint16_t kForwardPortOffset = 10000;

// The port the app on local port `app_port` is reached at: 10000 above it,
// or 10000 below for ports past 55535 (which 10000 above would not fit).
constexpr uint16_t forward_listen_port(uint16_t app_port) {
  return app_port <= 65535 - kForwardPortOffset ? static_cast<uint16_t>(app_port + kForwardPortOffset)
                                                : static_cast<uint16_t>(app_port - kForwardPortOffset);
}

}  // namespace quelt
