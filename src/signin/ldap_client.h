// One sign-in's conversation with the organisation's LDAP directory: find
// the person's entry, bind with the password, read the mail address and
// groups. Blocking; every operation gets only what is left before
// `deadline`, so a directory that stops answering holds a thread no longer
// than the sign-in waits for it.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "acl/grant.h"
#include "base/result.h"
#include "web/ldap_config.h"

namespace quelt::signin {

inline constexpr std::string_view kTimedOut = "the directory didn't answer in time";

// The person, or none when the user is unknown, ambiguous or the password
// is wrong; an error names the step that failed and the directory's reason.
Result<std::optional<DirectoryIdentity>> ldap_authenticate(const web::LdapConfig& config, std::string_view user,
                                                           std::string_view password,
                                                           std::chrono::steady_clock::time_point deadline);

}  // namespace quelt::signin
