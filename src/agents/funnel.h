// The agents switches: on/off in the store, and publishing the agent
// endpoints to the internet with Tailscale Funnel (public 8443 → the local
// listener on 18443). The store's `public` follows what Tailscale reports,
// not merely what was asked. The Tailscale program runs through the process
// runner (never a shell) with a 20 s cap, after which its process group is
// killed, so a hung tool cannot hold up a caller.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/result.h"

namespace quelt {

inline constexpr int kAgentsFunnelPort = 8443;
inline constexpr int kAgentsLocalPort = 18443;
inline constexpr std::chrono::seconds kTailscaleFunnelLimit{20};

// The command that runs the Tailscale program (found on PATH at each run).
std::string tailscale_cli_path();

enum class FunnelAllowed { Allowed, NotAllowed, Undetermined };

// `tailscale funnel status --json`: allowed when `AllowFunnel` has a member
// whose name ends in ":8443" with the value true; undetermined when the
// tool can't run, fails, hangs past the cap or answers something not JSON.
FunnelAllowed tailscale_funnel_allowed();

// The host of a URL: after "://" up to ":" or "/" (an IPv6 host with its
// brackets). None without "://" or with an empty host.
std::optional<std::string> url_host(const std::string& url);

// Publishes (on) or withdraws (off) the agent endpoints with Funnel and
// records the state Tailscale then reports as `public`. `status_url` is the
// URL of `status.json` (needed for on). For on, the public MCP address.
Result<std::optional<std::string>> agents_set_public(bool on, const std::optional<std::string>& status_url);

// The owner's agents switch, under the managed policy; turning agents off
// also withdraws a Funnel publication.
Result<void> agents_set_enabled(bool enabled);

// The background check: a store that says public while Funnel isn't allowed
// any more is set back to not public; one published while agents are off
// is withdrawn.
void agents_funnel_cleanup();

}  // namespace quelt
