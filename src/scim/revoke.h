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

// The access store that deprovisioning changes, set by the host's web
// server when it starts. Until then (a process that serves no SCIM), or
// when set to none, it revokes nothing.
void scim_access_store_set(std::optional<std::filesystem::path> access_store);

// Removes every pass whose account is one of the logins (ASCII lower-cased),
// a failure counting as none, and logs "scim: {user name} lost access ({n}
// guest pass(es) revoked)", also for none.
void scim_revoke_access(const directory::User& user, const std::vector<std::string>& logins);

}  // namespace quelt::scim
