// Single sign-on end to end: a test provider (npm oidc-provider under node,
// plain http as test mode allows), the host's /sso routes on a loopback
// listener, and a cookie-keeping script that goes through them as a
// browser would.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "access/passes.h"
#include "acl/grant.h"
#include "acl/rules.h"
#include "settings/settings.h"
#include "settings/store.h"
#include "signin/oidc_provider.h"
#include "signin/oidc_routes.h"
#include "signin/test_server.h"
#include "state/connlog.h"
#include "testing/config_env.h"
#include "testing/free_port.h"
#include "testing/log_capture.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"

namespace quelt::signin {
namespace {

using nlohmann::json;

std::filesystem::path peers_dir() {
  const char* src = std::getenv("QUELT_SOURCE_DIR");
  const std::filesystem::path root =
      src ? std::filesystem::path(src) : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  return root / "tests" / "peers";
}

class SsoFlow : public ::testing::Test {
  quelt::testing::ScopedTestMode test_mode_;  // first: it ends last
 protected:
  void SetUp() override {
    provider_caches_clear();
    env_.write_config("token", "owner-token-0123456789");
    env_.write_config("oidc-secret", "secret-1\n");
    web::FeatureRouters f;
    f.oidc = oidc_router(server_.io(), env_.config() / "access.json", owner_token_reader(env_.config() / "token"));
    host_port_ = server_.start(std::move(f));
    provider_port_ = quelt::testing::free_port();
    ProcessCommand c;
    c.program = "node";
    c.args = {(peers_dir() / "oidc_provider.mjs").string(), std::to_string(provider_port_),
              server_.url("/sso/callback")};
    c.cwd = peers_dir().parent_path();
    auto started = process_start(c, ChildStdioSet{ChildStdio::kNull, ChildStdio::kPipe, ChildStdio::kNull});
    ASSERT_TRUE(started) << started.message();
    provider_ = std::move(*started);
    std::string seen;
    pollfd p{provider_.out().get(), POLLIN, 0};
    while (seen.find("ready") == std::string::npos && ::poll(&p, 1, 20'000) == 1) {
      char buf[256];
      const ssize_t n = ::read(provider_.out().get(), buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    ASSERT_NE(seen.find("ready"), std::string::npos) << seen;
    use_client("quelt-rs");
    Rule viewer{"@example.org", Scope{}, std::nullopt};
    viewer.scope.view_only = true;
    ASSERT_TRUE(acl_save({viewer}));
  }
  void TearDown() override {
    if (provider_.pid() > 0) provider_.kill_and_wait();
  }

  void use_client(const std::string& id) {
    ASSERT_TRUE(settings_update([&](Settings& s) {
      s.oidc_issuer = "http://127.0.0.1:" + std::to_string(provider_port_);
      s.oidc_client_id = id;
      return Result<void>();
    }));
  }

  // The host's answer to the callback the provider sent the browser to.
  json browse(const std::string& login, bool deny = false) {
    ProcessCommand c;
    c.program = "node";
    c.args = {(peers_dir() / "sso_browser.mjs").string(), server_.url("/sso/start"), login};
    if (deny) c.args.push_back("deny");
    c.timeout = std::chrono::seconds(60);
    auto r = process_run(c);
    if (!r || !r->success()) {
      ADD_FAILURE() << (r ? r->err : r.message());
      return json::object();
    }
    return json::parse(r->out);
  }

  quelt::testing::ConfigEnv env_;
  testing::TestServer server_;
  ChildProcess provider_;
  uint16_t host_port_ = 0;
  uint16_t provider_port_ = 0;
};

TEST_F(SsoFlow, SignedInWithAPassForTheRulesScope) {
  quelt::testing::LogCapture log;
  const int discovery_before = provider_fetches().discovery;
  for (const char* client : {"quelt-rs", "quelt-es"}) {
    use_client(client);
    json answer = browse("Ann@Example.org");
    ASSERT_EQ(answer.value("status", 0), 302) << answer.dump();
    const std::string location = answer["location"];
    ASSERT_TRUE(location.starts_with("/#p=")) << location;
    const std::string pass = location.substr(4, 32);
    EXPECT_EQ(location.substr(36, 3), "&e=");
    EXPECT_EQ(answer["setCookie"], json::array({"quelt_sso=; Path=/sso; HttpOnly; Max-Age=0"}));
    auto found = access_find_pass(env_.config() / "access.json", pass);
    ASSERT_TRUE(found) << client;
    EXPECT_TRUE(found->scope.view_only);
    EXPECT_EQ(std::to_string(found->expires), location.substr(39));
  }
  EXPECT_NE(log.text().find("info sso: ann@example.org signed in (view only"), std::string::npos) << log.text();
  auto entries = connlog_read(5);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].how, "sso");
  EXPECT_EQ(entries[0].device, "ann@example.org");
  EXPECT_EQ(entries[0].detail, "sso ann@example.org");
  // One document for the hour, whichever client signs in.
  EXPECT_EQ(provider_fetches().discovery - discovery_before, 1);
}

TEST_F(SsoFlow, ARotatedKeyIsFetchedOnceForItsNewKid) {
  ASSERT_EQ(browse("ann@example.org").value("status", 0), 302);
  const auto before = provider_fetches();
  ASSERT_EQ(browse("ann@example.org").value("status", 0), 302);
  EXPECT_EQ(provider_fetches().key_sets, before.key_sets);  // the kept set still has the key
  auto rotated = server_.curl({"-X", "POST", "http://127.0.0.1:" + std::to_string(provider_port_) + "/rotate"});
  ASSERT_EQ(rotated.status, 200);
  ASSERT_EQ(browse("ann@example.org").value("status", 0), 302);
  ASSERT_EQ(browse("ann@example.org").value("status", 0), 302);
  EXPECT_EQ(provider_fetches().key_sets, before.key_sets + 1);
  EXPECT_EQ(provider_fetches().discovery, before.discovery);
}

TEST_F(SsoFlow, RefusalsEndOnThePage) {
  quelt::testing::LogCapture log;
  json answer = browse("carl@other.org");
  EXPECT_EQ(answer.value("status", 0), 403);
  EXPECT_NE(answer.value("body", "").find("That account isn't allowed to use this computer."), std::string::npos);
  EXPECT_TRUE(answer["setCookie"].empty());
  EXPECT_NE(log.text().find("warning sso: carl@other.org isn't on the allow-list"), std::string::npos) << log.text();

  answer = browse("ann@example.org", true);
  EXPECT_EQ(answer.value("status", 0), 403) << answer.dump();
  EXPECT_NE(answer.value("body", "").find("Sign-in was cancelled."), std::string::npos);
  EXPECT_NE(answer.value("url", "").find("error="), std::string::npos);

  // A callback whose state isn't the cookie's.
  auto start = server_.curl({server_.url("/sso/start")});
  ASSERT_EQ(start.status, 302);
  const size_t at = start.headers.find("quelt_sso=");
  ASSERT_NE(at, std::string::npos);
  const std::string cookie = start.headers.substr(at, start.headers.find(';', at) - at);
  EXPECT_EQ(start.headers.find("Secure"), std::string::npos);  // an http callback on 127.0.0.1
  auto cb = server_.curl({"-H", "Cookie: " + cookie, server_.url("/sso/callback?code=x&state=wrong")});
  EXPECT_EQ(cb.status, 403);
  EXPECT_NE(cb.body.find("Sign-in didn't work. Go back and try again."), std::string::npos);
  EXPECT_NE(log.text().find("warning sso: state mismatch"), std::string::npos) << log.text();
  cb = server_.curl({server_.url("/sso/callback?code=x&state=wrong")});
  EXPECT_NE(log.text().find("warning sso: no sign-in in progress (cookie missing)"), std::string::npos);
  EXPECT_EQ(log.text().find("secret-1"), std::string::npos);
  EXPECT_TRUE(access_read_unexpired(env_.config() / "access.json").empty());
}

}  // namespace
}  // namespace quelt::signin
