// POST /sso/ldap over real HTTP against a real slapd: curl from loopback
// addresses of its own, so each test's failures count apart.
#include "signin/ldap_route.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include "access/passes.h"
#include "acl/grant.h"
#include "acl/rules.h"
#include "base/unique_fd.h"
#include "settings/settings.h"
#include "settings/store.h"
#include "signin/ldap_limits.h"
#include "signin/test_server.h"
#include "signin/test_slapd.h"
#include "state/connlog.h"
#include "testing/config_env.h"
#include "testing/free_port.h"
#include "testing/log_capture.h"

namespace quelt::signin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Takes connections and never answers; counts who came.
struct SilentDirectory {
  SilentDirectory() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    quelt::testing::sys_ok(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), "bind");
    quelt::testing::sys_ok(::listen(fd.get(), 64), "listen");
    quelt::testing::sys_ok(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len), "getsockname");
    ::fcntl(fd.get(), F_SETFL, O_NONBLOCK);
    url = "ldap://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  }
  int came() {
    int n = 0;
    for (int c; (c = ::accept(fd.get(), nullptr, nullptr)) >= 0; ++n) ::close(c);
    return n;
  }
  UniqueFd fd{::socket(AF_INET, SOCK_STREAM, 0)};
  std::string url;
};

class LdapSignin : public ::testing::Test {
 protected:
  void serve(std::optional<std::string> url, LdapSigninOptions options = {}) {
    if (url) {
      ASSERT_TRUE(settings_update([&](Settings& s) {
        s.ldap_url = *url;
        s.ldap_base_dn = "ou=People,dc=example,dc=org";
        return Result<void>();
      }));
    }
    web::FeatureRouters f;
    if (!options.access_store) options.access_store = env_.config() / "access.json";
    options.failures = failures_;
    f.ldap_signin = ldap_signin_handler(server_.io(), std::move(options));
    server_.start(std::move(f));
  }

  testing::CurlAnswer post(const std::string& from, const std::string& body,
                           const std::string& type = "application/json") {
    return server_.curl(
        {"--interface", from, "-H", "Content-Type: " + type, "--data-binary", body, server_.url("/sso/ldap")});
  }
  testing::CurlAnswer sign_in(const std::string& from, const std::string& user, const std::string& password) {
    return post(from, nlohmann::json{{"user", user}, {"password", password}}.dump());
  }

  quelt::testing::ConfigEnv env_;
  std::shared_ptr<LdapFailures> failures_ = std::make_shared<LdapFailures>();
  testing::TestServer server_;
  testing::Slapd slapd_;
};

TEST_F(LdapSignin, ThePersonGetsAPassWithTheRulesScope) {
  Rule viewer{"@example.org", Scope{}, std::nullopt};
  viewer.scope.view_only = true;
  ASSERT_TRUE(acl_save({viewer}));
  serve(slapd_.url());
  quelt::testing::LogCapture log;
  auto r = sign_in("127.0.0.3", " ann ", "pw-ann");
  ASSERT_EQ(r.status, 200) << r.body;
  auto answer = nlohmann::json::parse(r.body);
  ASSERT_EQ(answer.size(), 2u);
  const std::string pass = answer["pass"];
  EXPECT_EQ(pass.size(), 32u);
  auto found = access_find_pass(env_.config() / "access.json", pass);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->scope.view_only);
  EXPECT_EQ(found->expires, answer["expires"].get<uint64_t>());
  EXPECT_NE(log.text().find("info ldap: ann@example.org signed in (view only"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("pw-ann"), std::string::npos);
  EXPECT_EQ(log.text().find(pass), std::string::npos);
  auto entries = connlog_read(5);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].device, "ann@example.org");
  EXPECT_EQ(entries[0].how, "ldap");
  EXPECT_EQ(entries[0].peer, "127.0.0.3");
  EXPECT_EQ(entries[0].detail, "ldap ann@example.org");

  // No rule for bob's login; the entry names what the directory said of ann.
  ASSERT_TRUE(acl_save({Rule{"carl@example.org", Scope{}, std::nullopt}}));
  r = sign_in("127.0.0.3", "ann", "pw-ann");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, R"({"error":"That account isn't allowed to use this computer."})");
  entries = connlog_read(5);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].how, "refused");
  EXPECT_EQ(entries[1].device, "ann");
  EXPECT_EQ(entries[1].detail, "ldap ann@example.org: no access rule");
  EXPECT_EQ(access_read_unexpired(env_.config() / "access.json").size(), 1u);

  // The directory's groups count for group rules, whatever their case.
  ASSERT_TRUE(acl_save({Rule{"group:admins, eu", Scope{}, 600}}));
  r = sign_in("127.0.0.3", "ann", "pw-ann");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(sign_in("127.0.0.3", "bob", "pw-bob").status, 403);

  // A damaged account list is said as such: trying again won't help.
  env_.write_config("directory.json", R"({"users": [)");
  r = sign_in("127.0.0.3", "ann", "pw-ann");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"This computer's account list is damaged, so no directory account can sign in until )"
                    R"(its owner repairs it."})");
}

TEST_F(LdapSignin, WrongPasswordsCountAndTheTenthBlocksTheAddress) {
  serve(slapd_.url());
  const std::string typed = " " + std::string(70, 'x');
  auto start = Clock::now();
  auto r = sign_in("127.0.0.4", typed, "pw-ann");
  EXPECT_GE(Clock::now() - start, 500ms);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, R"({"error":"That username or password didn't work."})");
  auto entries = connlog_read(1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].device, typed.substr(0, 64));
  EXPECT_EQ(entries[0].detail, "ldap: wrong username or password");
  EXPECT_EQ(entries[0].how, "refused");
  for (int i = 0; i < 9; ++i) EXPECT_EQ(sign_in("127.0.0.4", "ann", "wrong").status, 403);
  // Blocked before the directory is asked, whatever the password.
  start = Clock::now();
  r = sign_in("127.0.0.4", "bob", "pw-bob");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body, R"({"error":"Too many attempts. Try again later."})");
  EXPECT_LT(Clock::now() - start, 400ms);
  EXPECT_EQ(sign_in("127.0.0.5", "bob", "pw-bob").status, 403);  // bob has no rule: he got through
  // ann's name was tried nine times: once more from anywhere blocks it.
  EXPECT_EQ(sign_in("127.0.0.5", "ann", "wrong").status, 403);
  EXPECT_EQ(sign_in("127.0.0.6", "ann", "pw-ann").status, 429);
}

TEST_F(LdapSignin, BrokenLimitsCountWithoutAskingTheDirectory) {
  SilentDirectory silent;
  serve(silent.url);
  // clang-format off
  const std::pair<std::string, std::string> cases[] = {
      {"ann", std::string(1025, 'p')}, {"ann", ""}, {std::string(257, 'u'), "pw"}, {"   ", "pw"},
  };
  // clang-format on
  for (const auto& [user, password] : cases) {
    const auto start = Clock::now();
    auto r = sign_in("127.0.0.7", user, password);
    EXPECT_EQ(r.status, 403) << user.size() << " " << password.size();
    EXPECT_GE(Clock::now() - start, 500ms);
  }
  EXPECT_EQ(silent.came(), 0);
  EXPECT_EQ(connlog_read(10).size(), 4u);
  // The framework refuses what isn't a sign-in; nothing is counted.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(post("127.0.0.8", R"({"user": "ann"})").status / 100, 4);
  EXPECT_EQ(post("127.0.0.8", R"({"user": "ann", "password": "x"})", "text/plain").status, 415);
  EXPECT_EQ(connlog_read(20).size(), 4u);
}

TEST_F(LdapSignin, AStuckDirectoryIsABadGatewayAndNotCounted) {
  SilentDirectory silent;
  LdapSigninOptions o;
  o.limit = 800ms;
  serve(silent.url, o);
  quelt::testing::LogCapture log;
  const size_t before = failures_->size();
  const auto start = Clock::now();
  auto r = sign_in("127.0.0.9", "ann", "pw-ann");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, R"({"error":"Couldn't reach the directory. Try again."})");
  EXPECT_GE(Clock::now() - start, 800ms);
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_NE(log.text().find("warning ldap: the directory didn't answer in time"), std::string::npos) << log.text();
  EXPECT_EQ(failures_->size(), before);
  EXPECT_TRUE(connlog_read(5).empty());
}

TEST_F(LdapSignin, NotSetUpAnswers404) {
  serve(std::nullopt);
  for (int i = 0; i < 11; ++i) {
    auto r = sign_in("127.0.0.10", "ann", "pw-ann");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"error":"Directory sign-in isn't set up on this computer."})");
  }
  EXPECT_TRUE(connlog_read(5).empty());
}

}  // namespace
}  // namespace quelt::signin
