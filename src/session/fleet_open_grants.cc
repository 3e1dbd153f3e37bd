#include "session/fleet_open_grants.h"

#include "fleet/command.h"

namespace quelt::session {

bool fleet_account_may_open(const Settings& settings, const ManagedPolicies& policies) {
  return quelt::fleet_account_may_open(settings, policies);
}

std::string fleet_open_grant_digest(std::string_view grant) { return quelt::fleet_open_grant_digest(grant); }

}  // namespace quelt::session
