// The check of a passkey assertion that approves a fleet command: the
// challenge is the command's own digest, the key one pinned on this computer,
// the relying party and origin those of the service base.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "fleet/fleet.h"

namespace quelt::messages::rendezvous {
struct Assertion;
}

namespace quelt {

// Where the service lives (service_base_url).
std::string fleet_service_base();

// The base's host name: the scheme dropped, cut at the first "/" then ":".
std::string fleet_rp_id_of(std::string_view base);
// The base without its trailing "/".
std::string fleet_origin_of(std::string_view base);
std::string fleet_rp_id();
std::string fleet_origin();

// Nothing when `assertion` is a user-verified ES256 assertion over `cmd` for
// `rp_id` and `origin` by one of `pinned`; else the first check's error.
Result<void> fleet_verify_assertion(std::string_view cmd, const messages::rendezvous::Assertion& assertion,
                                    const std::vector<FleetManager>& pinned, std::string_view rp_id,
                                    std::string_view origin);

}  // namespace quelt
