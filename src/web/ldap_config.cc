#include "web/ldap_config.h"

#include "settings/settings.h"
#include "settings/side_files.h"
#include "settings/store.h"

namespace quelt::web {

std::optional<LdapConfig> ldap_config_from(const Settings& s, std::optional<std::string> bind_password) {
  if (!s.ldap_url) return std::nullopt;
  // Without a DN template or a search base there is no way to find a user.
  if (!s.ldap_user_dn && !s.ldap_base_dn) return std::nullopt;
  LdapConfig c;
  c.url = *s.ldap_url;
  c.user_dn = s.ldap_user_dn;
  c.base_dn = s.ldap_base_dn;
  c.user_filter = s.ldap_user_filter.value_or(kDefaultLdapUserFilter);
  c.bind_dn = s.ldap_bind_dn;
  c.bind_password = std::move(bind_password);
  c.group_attr = s.ldap_group_attr.value_or(kDefaultLdapGroupAttr);
  return c;
}

std::optional<LdapConfig> ldap_config_load() {
  Settings s = settings_load();
  if (!s.ldap_url || (!s.ldap_user_dn && !s.ldap_base_dn)) return std::nullopt;
  return ldap_config_from(s, settings_read_ldap_bind_password());
}

}  // namespace quelt::web
