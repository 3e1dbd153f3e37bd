// Directory (LDAP) sign-in configuration, read fresh from the settings at
// every call so a change takes effect at the next request.
#pragma once

#include <optional>
#include <string>

namespace quelt {
struct Settings;
}

namespace quelt::web {

struct LdapConfig {
  std::string url;
  std::optional<std::string> user_dn;
  std::optional<std::string> base_dn;
  std::string user_filter;
  std::optional<std::string> bind_dn;
  std::optional<std::string> bind_password;
  std::string group_attr;
};

inline constexpr const char* kDefaultLdapUserFilter = "(|(uid={user})(mail={user}))";
inline constexpr const char* kDefaultLdapGroupAttr = "memberOf";

std::optional<LdapConfig> ldap_config_load();
// The same from given settings and side-file content.
std::optional<LdapConfig> ldap_config_from(const Settings& settings, std::optional<std::string> bind_password);

}  // namespace quelt::web
