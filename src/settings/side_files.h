// Secret side files in the configuration folder: the single sign-on client
// secret, the directory bind password and the provisioning token. Each holds
// the secret as UTF-8 text, owner-only (0600 in a 0700 folder).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt {

inline constexpr std::string_view kOidcSecretFile = "oidc-secret";
inline constexpr std::string_view kLdapBindPasswordFile = "ldap-bind-password";
inline constexpr std::string_view kScimTokenFile = "scim-token";

// The trimmed secret; nothing when missing, unreadable, not UTF-8 or blank.
std::optional<std::string> settings_read_oidc_secret();
std::optional<std::string> settings_read_ldap_bind_password();
std::optional<std::string> settings_read_scim_token();
std::optional<std::string> side_file_read(std::string_view name);

// Replaces the side file (under the settings lock).
Result<void> side_file_write(std::string_view name, std::string_view secret);

// Deletes it; a file already gone is fine.
void side_file_remove(std::string_view name);

}  // namespace quelt
