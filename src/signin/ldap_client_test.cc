// ldap_authenticate against a real slapd.
#include "signin/ldap_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>

#include "base/unique_fd.h"
#include "signin/test_slapd.h"
#include "testing/log_capture.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"

namespace quelt::signin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class LdapClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    slapd_ = new testing::Slapd;
    // Read by the library once per process, before its first connection.
    setenv("LDAPTLS_CACERT", slapd_->ca_file().c_str(), 1);
  }
  static void TearDownTestSuite() { delete slapd_; }

  web::LdapConfig by_search(std::string url = "") const {
    web::LdapConfig c;
    c.url = url.empty() ? slapd_->url() : url;
    c.base_dn = "ou=People,dc=example,dc=org";
    c.user_filter = web::kDefaultLdapUserFilter;
    c.group_attr = web::kDefaultLdapGroupAttr;
    return c;
  }
  web::LdapConfig by_template() const {
    web::LdapConfig c = by_search();
    c.base_dn.reset();
    c.user_dn = "uid={user},ou=People,dc=example,dc=org";
    return c;
  }
  static Result<std::optional<DirectoryIdentity>> auth(const web::LdapConfig& c, std::string_view user,
                                                       std::string_view password,
                                                       std::chrono::milliseconds limit = 8s) {
    return ldap_authenticate(c, user, password, Clock::now() + limit);
  }

  static testing::Slapd* slapd_;
};
testing::Slapd* LdapClient::slapd_ = nullptr;

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(LdapClient, BothWaysFindThePersonWithMailAndGroups) {
  web::LdapConfig with_account = by_search();
  with_account.bind_dn = "cn=admin,dc=example,dc=org";
  with_account.bind_password = "admin-pw";
  for (const web::LdapConfig& c : {by_template(), by_search(), with_account}) {
    auto ann = auth(c, "ann", "pw-ann");
    ASSERT_TRUE(ann) << ann.message();
    ASSERT_TRUE(*ann);
    EXPECT_EQ((*ann)->login, "ann@example.org");
    EXPECT_EQ(sorted((*ann)->groups), (std::vector<std::string>{"Admins, EU", "Staff"}));
    auto bob = auth(c, "bob", "pw-bob");
    ASSERT_TRUE(bob && *bob) << (bob ? "no match" : bob.message());
    EXPECT_EQ((*bob)->login, "bob");
    EXPECT_TRUE((*bob)->groups.empty());
  }
  // The search finds ann by her address too; the template knows only uids.
  auto by_mail = auth(by_search(), "ann@example.org", "pw-ann");
  ASSERT_TRUE(by_mail && *by_mail);
  EXPECT_EQ((*by_mail)->login, "ann@example.org");
}

TEST_F(LdapClient, NoMatchForWrongPasswordsUnknownAndAmbiguousUsers) {
  for (const web::LdapConfig& c : {by_template(), by_search()}) {
    for (auto [user, password] : {std::pair{"ann", "pw-bob"}, {"nobody", "pw-ann"}, {"ann*", "pw-ann"}}) {
      auto r = auth(c, user, password);
      ASSERT_TRUE(r) << r.message();
      EXPECT_FALSE(*r) << user;
    }
  }
  quelt::testing::LogCapture log;
  auto twin = auth(by_search(), "twin", "pw-twin");
  ASSERT_TRUE(twin) << twin.message();
  EXPECT_FALSE(*twin);
  EXPECT_NE(log.text().find("warning ldap: 2 entries match (|(uid=twin)(mail=twin)); refusing"), std::string::npos)
      << log.text();
}

TEST_F(LdapClient, ErrorsNameTheStep) {
  web::LdapConfig no_base = by_search();
  no_base.base_dn.reset();
  EXPECT_EQ(auth(no_base, "ann", "pw-ann").message(), "no ldap-base-dn");
  web::LdapConfig bad_account = by_search();
  bad_account.bind_dn = "cn=admin,dc=example,dc=org";
  bad_account.bind_password = "wrong";
  auto r = auth(bad_account, "ann", "pw-ann");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.message().starts_with("the search account (ldap-bind-dn) was refused: Invalid credentials (49)"))
      << r.message();
  web::LdapConfig bad_base = by_search();
  bad_base.base_dn = "ou=Nowhere,dc=example,dc=org";
  r = auth(bad_base, "ann", "pw-ann");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.message().starts_with("search for the user: No such object (32)")) << r.message();
  // Only the account with a bind password: the search goes on anonymously.
  web::LdapConfig only_dn = by_search();
  only_dn.bind_dn = "cn=admin,dc=example,dc=org";
  auto anonymous = auth(only_dn, "ann", "pw-ann");
  EXPECT_TRUE(anonymous && *anonymous);
  const uint16_t closed = quelt::testing::free_port();
  r = auth(by_search("ldap://127.0.0.1:" + std::to_string(closed) + "/"), "ann", "pw-ann");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.message().starts_with("connect to the directory: ")) << r.message();
}

TEST_F(LdapClient, TlsFromTheStartAndStartTlsAreVerified) {
  auto tls = auth(by_search(slapd_->tls_url()), "ann", "pw-ann");
  ASSERT_TRUE(tls) << tls.message();
  EXPECT_TRUE(*tls);
  // 127.0.0.2 is not this computer by name: the conversation is upgraded.
  auto upgraded = auth(by_search(slapd_->url("127.0.0.2")), "ann", "pw-ann");
  ASSERT_TRUE(upgraded) << upgraded.message();
  EXPECT_TRUE(*upgraded);
  // A directory whose certificate no trusted CA signed gets nothing.
  testing::Slapd foreign(true);
  for (const std::string& url : {foreign.tls_url(), foreign.url("127.0.0.2")}) {
    auto r = auth(by_search(url), "ann", "pw-ann");
    ASSERT_FALSE(r) << url;
    EXPECT_TRUE(r.message().starts_with("connect to the directory: ")) << r.message();
  }
  // A directory on this computer by name is reached in plain text.
  auto plain = auth(by_search(foreign.url()), "ann", "pw-ann");
  EXPECT_TRUE(plain && *plain);
}

TEST_F(LdapClient, AStuckDirectoryHoldsTheCallOnlyUntilTheDeadline) {
  // Takes connections and never answers.
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 8), 0);
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  const auto start = Clock::now();
  auto r = auth(by_search("ldap://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/"), "ann", "pw-ann", 700ms);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_GE(took, 650ms);
  EXPECT_LT(took, 3s);
}

// Last: test mode can't be switched off again in this process.
TEST_F(LdapClient, TestModeReachesAnyHostInPlainText) {
  testing::Slapd foreign(true);
  EXPECT_FALSE(auth(by_search(foreign.url("127.0.0.2")), "ann", "pw-ann"));
  const quelt::testing::ScopedTestMode test_mode;
  auto r = auth(by_search(foreign.url("127.0.0.2")), "ann", "pw-ann");
  ASSERT_TRUE(r) << r.message();
  EXPECT_TRUE(*r);
}

}  // namespace
}  // namespace quelt::signin
