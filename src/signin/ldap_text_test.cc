#include "signin/ldap_text.h"

#include <gtest/gtest.h>

#include "signin/ldap_limits.h"

namespace quelt::signin {
namespace {

TEST(LdapText, FilterAndDnEscaping) {
  EXPECT_EQ(ldap_fill("(|(uid={user})(mail={user}))", "a*)(uid=*", ldap_filter_escape),
            R"((|(uid=a\2a\29\28uid=\2a)(mail=a\2a\29\28uid=\2a)))");
  EXPECT_EQ(ldap_filter_escape(std::string("a\\b\0c", 5)), R"(a\5cb\00c)");
  EXPECT_EQ(ldap_filter_escape("Jos\xc3\xa9"), "Jos\xc3\xa9");
  EXPECT_EQ(ldap_fill("uid={user},ou=People", "a,b", ldap_dn_escape), R"(uid=a\,b,ou=People)");
  EXPECT_EQ(ldap_fill("uid={user},ou=People", " x", ldap_dn_escape), R"(uid=\ x,ou=People)");
  // clang-format off
  const std::pair<std::string, std::string> dn[] = {
      {"x ", "x\\ "}, {"a b", "a b"}, {"#a#", "\\#a#"}, {"a\"+,;<=>\\b", "a\\\"\\+\\,\\;\\<\\=\\>\\\\b"},
      {std::string("a\0", 2), "a\\00"}, {"", ""},
  };
  // clang-format on
  for (const auto& [in, out] : dn) EXPECT_EQ(ldap_dn_escape(in), out) << in;
  EXPECT_EQ(ldap_fill("{user}{user}", "u", ldap_dn_escape), "uu");
  EXPECT_EQ(ldap_fill("none", "u", ldap_dn_escape), "none");
}

TEST(LdapText, GroupNamesFromDns) {
  // clang-format off
  const std::pair<std::string, std::string> cases[] = {
      {"CN=Admins\\, EU,OU=Groups", "Admins, EU"}, {"Staff", "Staff"}, {"cn= Support ,dc=x", "Support"},
      {"cn=Admins\\2C EU,ou=Groups", "Admins, EU"}, {"cn=\\2c\\5C\\4,x", ",\\4"},
      {"cn=a=b,dc=x", "a=b"}, {" plain name ", "plain name"}, {"", ""},
  };
  // clang-format on
  for (const auto& [in, out] : cases) EXPECT_EQ(ldap_split_dn(in), out) << in;
}

TEST(LdapText, StartTlsOnlyForOtherHostsOverLdap) {
  // clang-format off
  const std::pair<std::string, bool> cases[] = {
      {"ldap://localhost", false}, {"ldap://127.0.0.1:389", false}, {"ldap://[::1]:389", false},
      {"LDAP://dir.example.org", true}, {"ldap://127.0.0.2:389/", true}, {"ldap://[::2]", true},
      {"ldap://localhost.example.org", true}, {"ldaps://dir.example.org", false}, {"ldapi:///", false},
  };
  // clang-format on
  for (const auto& [url, wanted] : cases) {
    EXPECT_EQ(ldap_starttls_wanted(url, false), wanted) << url;
    EXPECT_FALSE(ldap_starttls_wanted(url, true)) << url;
  }
}

TEST(LdapFailures, NetworksAndNamesLapseAndTheTableIsBounded) {
  using namespace std::chrono_literals;
  LdapFailures f;
  const auto t0 = LdapFailures::Clock::now();
  for (int i = 0; i < 9; ++i) f.note("127.0.0.1", "user" + std::to_string(i), t0);
  EXPECT_FALSE(f.blocked("::ffff:127.0.0.1", "x", t0));
  f.note("::ffff:127.0.0.1", "user9", t0);  // the same address
  EXPECT_TRUE(f.blocked("127.0.0.1", "x", t0));
  EXPECT_FALSE(f.blocked("127.0.0.2", "x", t0));
  EXPECT_FALSE(f.blocked("127.0.0.1", "x", t0 + 600s));
  // One /64 counts as one network.
  for (int i = 0; i < 10; ++i) f.note("2001:db8:1:2::" + std::to_string(i + 1), "u" + std::to_string(i), t0);
  EXPECT_TRUE(f.blocked("2001:db8:1:2:ffff::1", "x", t0));
  EXPECT_FALSE(f.blocked("2001:db8:1:3::1", "x", t0));
  // A name tried from many places, in any case and with spaces.
  LdapFailures names;
  for (int i = 0; i < 10; ++i) names.note("10.0.0." + std::to_string(i), i % 2 ? " Ann " : "ann", t0);
  EXPECT_TRUE(names.blocked("10.9.9.9", "ANN", t0));
  EXPECT_FALSE(names.blocked("10.9.9.9", "bob", t0));

  LdapFailures flood;
  for (size_t i = 0; i < LdapFailures::kMaxEntries; ++i)
    flood.note("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), "same", t0 + 1s);
  EXPECT_LE(flood.size(), LdapFailures::kMaxEntries);
  EXPECT_EQ(ldap_peer_text("::ffff:10.1.2.3"), "10.1.2.3");
  EXPECT_EQ(ldap_peer_text("2001:db8::1"), "2001:db8::1");
}

}  // namespace
}  // namespace quelt::signin
