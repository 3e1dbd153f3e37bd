// Is a request's caller this computer's owner? The access token as a bearer
// token, the `quelt_fwd` cookie derived from it, or a tailnet device signed
// in with this computer's Tailscale login.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "secrets/token.h"
#include "state/tailnet.h"
#include "tailscale/cli.h"
#include "tailscale/owner.h"

namespace quelt::tailscale {

// A request's headers as sent: name (any case) and value.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What a host goes by: how the access token is read and its tailnet owner
// (none: no tailnet login is the owner's). Built once by the host and
// handed to each route that asks who the caller is.
struct IdentityContext {
  OwnerTokenReader owner_token;
  std::shared_ptr<TailnetOwner> owner;
};

// The purpose label the cookie value is keyed over (21 bytes).
inline constexpr std::string_view kForwardLabel = "quelt port forwarding";
static_assert(kForwardLabel.size() == 21);
// HMAC-SHA-256 keyed with `key` over the label, as 64 lower-case hex digits.
std::string forward_token(std::string_view key);
// The first `quelt_fwd` cookie of the request's Cookie headers.
std::optional<std::string> forward_cookie_value(const HeaderList& headers);
// Every `quelt_fwd` cookie, in the order sent: another page of the same
// host may have added one under a longer path, which comes first.
std::vector<std::string> forward_cookie_values(const HeaderList& headers);
// Lengths first, then every byte, never stopping at the first difference.
bool secret_equal(std::string_view a, std::string_view b);

// `tailscale whois --json <address>` read into its record.
Task<Result<TailnetWhois>> tailscale_whois(std::string address);

// The login of a whois answer; none for a tagged device, an empty login or
// "tagged-devices".
std::optional<std::string> tailscale_whois_identity(const TailnetWhois& whois);

// The decision, rules in order: test loopback trust, bearer token, forward
// cookie, the owner's login against the caller's (`QUELT_TEST_TAILNET_LOGIN`
// in test mode, else `tailscale whois`). Never fails. A bearer token is a
// secret like any other: a right one always gets in; a wrong one that
// nothing else made good counts as a wrong secret under a counter of its own
// ("bearer"), and past its limits is `kThrottled` (answered "too many
// attempts").
enum class OwnerProof { kOwner, kNotOwner, kThrottled };
Task<OwnerProof> tailnet_owner_proof(IdentityContext context, HeaderList headers, std::string peer);
// The same, true only for kOwner.
Task<bool> tailnet_identity(IdentityContext context, HeaderList headers, std::string peer);

}  // namespace quelt::tailscale
