// This computer's local networks, and the gate a device without credentials
// passes before it may ask the person at the computer to let it in: on one
// of those networks or another private one, not told no a moment ago, and
// one device asking at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/ip.h"
#include "base/result.h"

namespace quelt::nearby {

struct LocalNetwork {
  IpAddress address;
  uint8_t prefix = 0;      // 0 to 32 for IPv4, 0 to 128 for IPv6
  unsigned interface = 0;  // the interface's index, where the address is announced
};

// The addresses of the interfaces, without loopback and point-to-point
// links (PPP, tunnels); read again when the last reading is 5 s old.
std::vector<LocalNetwork> local_networks();
// The same read now, without the cache.
std::vector<LocalNetwork> local_networks_read();

// 100.64.0.0/10 or fd7a:115c:a1e0::/48; a mapped IPv4 address by its IPv4 part.
bool ip_is_tailnet(const IpAddress& address);

// A private address inside one of `networks` (prefix 0 never counts).
bool addr_on_local_network(const IpAddress& address, const std::vector<LocalNetwork>& networks);

// The gate's refusals, word for word.
inline constexpr std::string_view kNearbyOff = "nearby is off";
inline constexpr std::string_view kNotNearby = "not on this network or another private one";
inline constexpr std::string_view kToldNo = "told no a moment ago";
inline constexpr std::string_view kAnotherAsking = "another device is asking";

inline constexpr std::chrono::seconds kRefusalMemory{600};
// Refusals kept at most; the oldest goes first.
inline constexpr size_t kRefusalLimit = 1024;

// Allowed: whether the device is on another private network (true) or on
// this computer's own (false); the asking flag is then the caller's to
// clear with `nearby_asking_clear`. Refused: one of the four texts.
Result<bool> nearby_request_check(std::string_view address);
// The gate over given inputs, for callers that know them (and tests).
Result<bool> nearby_request_check_with(std::string_view address, bool nearby_off,
                                       const std::vector<LocalNetwork>& networks,
                                       std::chrono::steady_clock::time_point now);
void nearby_asking_clear();

// The person at the computer told this address no, now.
void nearby_note_refusal(std::string_view address,
                         std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Forgets every refusal and clears the asking flag.
void nearby_gate_reset_for_tests();

}  // namespace quelt::nearby
