// The owner's account passkey opens this computer through the cloud service:
// the service relays a signed "open" command carrying the digest of the
// waiting viewer's grant, and admission takes that one-time grant.
#pragma once

#include <string>
#include <string_view>

#include "policy/managed.h"

namespace quelt {
struct Settings;
}

namespace quelt::session {

// Whether the owner's account may open this computer: not switched off by
// the setting or the "links" policy, and an opener passkey is pinned.
bool fleet_account_may_open(const Settings& settings, const ManagedPolicies& policies);
// base64url of SHA-256 over the context text and the grant.
std::string fleet_open_grant_digest(std::string_view grant);

}  // namespace quelt::session
