// The owner's account passkey opens this computer through the cloud service:
// the service pins the opener passkeys and delivers one-time open grants,
// which admission takes. Kept in memory, grants only as their digests. Until
// the cloud service's client is built, nothing pins or delivers here but tests.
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
// Takes the one-time open grant for `grant` when the service delivered it.
bool fleet_open_grant_take(std::string_view grant);
// base64url of SHA-256 over the context text and the grant.
std::string fleet_open_grant_digest(std::string_view grant);
// What the cloud service's client calls: pins opener passkeys and delivers
// one-time grants.
void fleet_openers_pinned(bool pinned);
void fleet_open_grant_deliver(std::string_view grant);

}  // namespace quelt::session
