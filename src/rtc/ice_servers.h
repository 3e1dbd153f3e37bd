// ICE server URLs (RFC 7064, RFC 7065) and the resolution of their host
// names, which runs on threads of its own and is cached for the process, so
// a name that won't resolve (no outside network) never holds up a peer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::rtc {

struct IceServerUrl {
  enum class Scheme { kStun, kStuns, kTurn, kTurns };
  enum class Transport { kUdp, kTcp };
  Scheme scheme = Scheme::kStun;
  std::string host;  // a name or an IP literal (without brackets)
  uint16_t port = 3478;
  Transport transport = Transport::kUdp;
  std::string username;
  std::string credential;
  bool operator==(const IceServerUrl&) const = default;
};

// "stun:host[:port]", "turn:host[:port][?transport=udp|tcp]", with stuns and
// turns on 5349 by default; IPv6 literals in brackets. Nothing for anything else.
std::optional<IceServerUrl> ice_url_parse(std::string_view url);

// The address of `host` when known: an IP literal at once, a name once its
// resolution finished. `done` (when given) runs on "quelt-rtc" once the
// answer is in, at once for a literal or a cached answer. Resolutions run
// at most 16 at a time; a name past that stays unresolved.
enum class Resolution { kPending, kResolved, kFailed };
struct ResolvedName {
  Resolution state = Resolution::kPending;
  std::string ip;
};
ResolvedName ice_resolve(const std::string& host, std::function<void()> done = {});

}  // namespace quelt::rtc
