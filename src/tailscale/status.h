// What the Tailscale tool's answers say: the state of Tailscale here, this
// computer and its user's other devices, its addresses, names and login, and
// whether `tailscale serve` forwards to a port. Answers are read leniently:
// a missing member or one of another type counts as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/ip.h"
#include "base/result.h"
#include "tailscale/cli.h"

namespace quelt::tailscale {

namespace state {
struct NotInstalled {};
struct NotRunning {};
struct SignedOut {};
struct NoCertificate {
  std::string dns;  // Self.DNSName without trailing dots
};
struct Ready {
  std::string domain;  // the first certificate domain, unchanged
};
}  // namespace state
using TailscaleState =
    std::variant<state::NotInstalled, state::NotRunning, state::SignedOut, state::NoCertificate, state::Ready>;

struct TailnetPeer {
  std::string name;
  std::string dns;
  std::string os;
  bool online = false;
  bool self = false;
  bool operator==(const TailnetPeer&) const = default;
};

// The state from a status answer, or from a failed status run and the
// version probe (`answers`).
TailscaleState tailscale_state_of(const Result<Json>& status, bool answers);
Task<TailscaleState> tailscale_status_summary();

// A non-negative whole number that fits 64 bits, else none.
std::optional<uint64_t> json_uint(const Json* value);
// The member of an object; null when `j` is no object or lacks it.
const Json* json_member(const Json& j, std::string_view key);
// The member's text; empty when absent or not text.
std::string json_text(const Json& j, std::string_view key);
// Every "." at the end removed.
std::string trim_trailing_dots(std::string_view name);

// Appends one record per entry of `peers` (the status answer's `Peer`
// object's values, in its order) whose `UserID` equals `own_id` (two absent
// ids count as equal).
void tailscale_own_peers(const Json& peers, std::optional<uint64_t> own_id, std::vector<TailnetPeer>& out);
// Removes records without a DNS name and phones ("iOS", "android", exactly).
void peers_drop_mobile(std::vector<TailnetPeer>& peers);
// The texts among the values, in order.
std::vector<std::string> json_string_list(const Json& values);

// This computer first, then its user's devices, phones and nameless left out.
std::vector<TailnetPeer> tailnet_peers_of(const Json& status);
Task<Result<std::vector<TailnetPeer>>> tailnet_peers();

Result<std::vector<IpAddress>> tailscale_addresses(const Json& status);
std::vector<std::string> tailscale_self_names(const Json& status);
Result<std::string> tailscale_self_login(const Json& status);
bool tailscale_serve_proxies_port(const Json& serve, uint16_t port);

}  // namespace quelt::tailscale
