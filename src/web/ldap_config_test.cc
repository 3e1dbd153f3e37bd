#include "web/ldap_config.h"

#include <gtest/gtest.h>

#include "settings/side_files.h"
#include "settings/test_env.h"

namespace quelt::web {
namespace {

TEST(LdapConfig, NeedsUrlAndAWayToFindUsers) {
  testing::SettingsEnv env;
  EXPECT_FALSE(ldap_config_load());
  env.write_settings(R"({"ldap_url": "ldaps://dir.example"})");
  EXPECT_FALSE(ldap_config_load());  // only the URL: no configuration
  env.write_settings(R"({"ldap_url": "ldaps://dir.example", "ldap_base_dn": "dc=example"})");
  auto c = ldap_config_load();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->url, "ldaps://dir.example");
  EXPECT_EQ(c->base_dn.value_or(""), "dc=example");
  EXPECT_FALSE(c->user_dn);
  EXPECT_EQ(c->user_filter, "(|(uid={user})(mail={user}))");
  EXPECT_EQ(c->group_attr, "memberOf");
  EXPECT_FALSE(c->bind_dn);
  EXPECT_FALSE(c->bind_password);
}

TEST(LdapConfig, EveryFieldAndTheBindPasswordSideFile) {
  testing::SettingsEnv env;
  env.write_settings(R"j({"ldap_url": "ldap://d", "ldap_user_dn": "uid={user},ou=p", "ldap_user_filter": "(cn={user})",
                         "ldap_bind_dn": "cn=svc", "ldap_group_attr": "groups"})j");
  ASSERT_TRUE(side_file_write("ldap-bind-password", "s3cret"));
  auto c = ldap_config_load();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->user_dn.value_or(""), "uid={user},ou=p");
  EXPECT_FALSE(c->base_dn);
  EXPECT_EQ(c->user_filter, "(cn={user})");
  EXPECT_EQ(c->bind_dn.value_or(""), "cn=svc");
  EXPECT_EQ(c->bind_password.value_or(""), "s3cret");
  EXPECT_EQ(c->group_attr, "groups");
}

}  // namespace
}  // namespace quelt::web
