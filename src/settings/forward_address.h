// Where a forwarded app is served: a port of its own beside the web
// listener, so its pages never share an origin with the host's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

inline constexpr uint16_t kForwardPortOffset = 10000;

// The port the app on local port `app_port` is reached at: 10000 above it,
// or 10000 below for ports past 55535 (which 10000 above would not fit).
constexpr uint16_t forward_listen_port(uint16_t app_port) {
  return app_port <= 65535 - kForwardPortOffset ? static_cast<uint16_t>(app_port + kForwardPortOffset)
                                                : static_cast<uint16_t>(app_port - kForwardPortOffset);
}

// A listener of the host's own that no forwarded app may be reached at.
struct OwnPort {
  uint16_t port = 0;
  std::string_view what;  // "the agents' port"
};

// The host's listeners at their default ports.
inline constexpr uint16_t kDefaultWebPortNumber = 8080;
inline constexpr uint16_t kDefaultHttpsPortNumber = 443;
inline constexpr uint16_t kDefaultWtPortNumber = 4433;

// The TCP listeners no app may be reached at: the web and HTTPS defaults
// above, the agents' port and, once a host of this process (or the command that asked the
// running one) has told them, the ports it really listens on. `what` of the
// ports told must live for the program (a literal).
std::vector<OwnPort> forward_own_ports();
void forward_own_ports_set(std::vector<OwnPort> ports);

// Why these apps can't all be forwarded, naming the clash: port 0, two apps
// reached at one port, an app reached at another listed app's own port or
// at one of `own`. None when each has its own.
std::optional<std::string> forward_ports_refusal(const std::vector<uint16_t>& ports, std::span<const OwnPort> own);
// The same for one listed app: what keeps it from being served beside the
// others (a list edited by hand), so that only it is refused.
std::optional<std::string> forward_port_clash(uint16_t app, const std::vector<uint16_t>& ports,
                                              std::span<const OwnPort> own);

}  // namespace quelt
