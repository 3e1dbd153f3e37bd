// Deprovisioning: the device passes of logins that lost access leave the
// access store, so that devices let in through directory sign-in are out
// at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "directory/store.h"

namespace quelt::scim {

// Removes every pass of the access store whose account is one of the logins
// (ASCII lower-cased), a failure counting as none, and logs "scim: {user
// name} lost access ({n} guest pass(es) revoked)", also for none. Without a
// store (SCIM served outside a host) nothing is revoked nor logged.
void scim_revoke_access(const std::optional<std::filesystem::path>& access_store, const directory::User& user,
                        const std::vector<std::string>& logins);

}  // namespace quelt::scim
