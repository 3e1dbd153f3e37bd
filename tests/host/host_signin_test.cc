// Directory sign-in on a test-mode host from the outside, as a new
// organisation would try it: the owner sets the access rules over the admin
// API, a person signs in with a directory password (a slapd of the test's
// own) and connects with the pass as a view-only viewer; then another
// person does the same through an OpenID Connect provider.
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "run_program.h"
#include "settings/settings.h"
#include "settings/store.h"
#include "signin/test_slapd.h"
#include "testing/free_port.h"
#include "testing/run_awaitable.h"
#include "testing/temp_dir.h"
#include "webtransport/webtransport.h"

namespace quelt {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

constexpr const char* kToken = "signin-test-owner-token-0123456789";

struct Http {
  int status = 0;
  std::string body;
};

Http curl(std::vector<std::string> args) {
  ProcessCommand c;
  c.program = "curl";
  c.args = {"-sS", "--noproxy", "*", "--max-time", "30", "-w", "\n%{http_code}"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  auto r = process_run(c);
  if (!r) return {-1, r.message()};
  const size_t cut = r->out.rfind('\n');
  return {std::atoi(r->out.substr(cut + 1).c_str()), r->out.substr(0, cut)};
}

// The welcome's permissions, or why there was none.
asio::awaitable<json> connect_with_pass(asio::io_context& io, wt::ClientConfig config, std::string pass) {
  auto session = co_await wt::connect(io, config);
  if (!session) co_return json{{"closed", "connect: " + session.message()}};
  auto control = co_await session->open_bidi();
  if (!control) co_return json{{"closed", "no control stream"}};
  const std::string hello = json{{"t", "hello"}, {"pass", pass}, {"device", "signin-e2e"}}.dump();
  std::vector<uint8_t> frame = {static_cast<uint8_t>(hello.size()), 0, 0, 0};
  frame.insert(frame.end(), hello.begin(), hello.end());
  (void)co_await control->send.write(frame);
  for (int i = 0; i < 8; ++i) {
    auto head = co_await control->recv.read_exact(4);
    if (!head) break;
    size_t len = (*head)[0] | ((*head)[1] << 8) | ((*head)[2] << 16) | (size_t((*head)[3]) << 24);
    auto body = co_await control->recv.read_exact(len);
    if (!body) break;
    auto msg = json::parse(std::string(body->begin(), body->end()), nullptr, false);
    if (msg.is_object() && msg.value("t", "") == "welcome") {
      session->close(0, "done");
      co_return json{{"perms", msg["perms"]}};
    }
  }
  // Awaited on its own line: GCC 12 rejects a co_await inside the braces.
  auto closed = co_await session->closed();
  co_return json{{"closed", closed.reason}};
}

TEST(HostSignin, TheOwnersRulesGiveADirectoryPersonAViewOnlyPass) {
  signin::testing::Slapd slapd;
  quelt::testing::TempDir dir;
  const auto config = dir.path() / "config";
  std::filesystem::create_directories(config);
  std::ofstream(config / "token") << kToken << "\n";
  quelt::testing::ScopedEnv config_env("QUELT_CONFIG_DIR", config.string());
  const uint16_t http_port = quelt::testing::free_port(SOCK_STREAM);
  const uint16_t wt_port = quelt::testing::free_port(SOCK_DGRAM);
  quelt::testing::Child host(
      {"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(http_port), "--wt-port", std::to_string(wt_port),
       "--https-port", "0", "--token-file", (config / "token").string(), "--log-dir", (dir.path() / "logs").string()},
      {"QUELT_CONFIG_DIR=" + config.string(), "QUELT_NO_MENUBAR=1"});
  const std::string base = "http://127.0.0.1:" + std::to_string(http_port);
  Http config_json;
  ASSERT_TRUE(host.wait_for(
      [&] {
        config_json = curl({base + "/config.json"});
        return config_json.status == 200;
      },
      std::chrono::seconds(60)));
  const auto hash = json::parse(config_json.body)["certHash"].get<std::vector<uint8_t>>();

  // The owner: everyone at example.org may watch.
  const std::string bearer = std::string("Authorization: Bearer ") + kToken;
  Http put = curl({"-X", "PUT", "-H", bearer, "-H", "Content-Type: application/json", "--data",
                   R"({"rules": [{"match": "@example.org", "scope": {"view_only": true}}]})", base + "/admin/api/acl"});
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(curl({base + "/admin/api/acl"}).status, 403);
  Http got = curl({"-H", bearer, base + "/admin/api/acl"});
  EXPECT_NE(got.body.find(R"("implicit":false)"), std::string::npos) << got.body;

  // What `quelt config ldap-url …` does; no restart needed.
  ASSERT_TRUE(settings_update_key("ldap-url", slapd.url()).ok());
  ASSERT_TRUE(settings_update_key("ldap-base-dn", "ou=People,dc=example,dc=org").ok());
  EXPECT_NE(curl({base + "/config.json"}).body.find(R"("ldap":true)"), std::string::npos);
  Http wrong = curl(
      {"-H", "Content-Type: application/json", "--data", R"({"user": "ann", "password": "no"})", base + "/sso/ldap"});
  EXPECT_EQ(wrong.status, 403);
  Http signed_in = curl({"-H", "Content-Type: application/json", "--data", R"({"user": "ann", "password": "pw-ann"})",
                         base + "/sso/ldap"});
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  const std::string pass = json::parse(signed_in.body)["pass"];

  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime.ok());
  wt::ClientConfig client;
  client.host = "127.0.0.1";
  client.port = wt_port;
  client.path = "/";
  client.cert_hashes = {hash};
  client.connect_timeout = std::chrono::seconds(30);
  auto seen = quelt::testing::run_awaitable(**runtime, connect_with_pass((*runtime)->context(), client, pass),
                                            std::chrono::seconds(60));
  ASSERT_TRUE(seen);
  ASSERT_TRUE(seen->contains("perms")) << seen->dump();
  EXPECT_EQ((*seen)["perms"]["input"], false) << seen->dump();

  // Once more through an OpenID Connect provider (a test one under node).
  const char* src = std::getenv("QUELT_SOURCE_DIR");
  const std::filesystem::path peers =
      (src ? std::filesystem::path(src) : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path()) /
      "tests" / "peers";
  const uint16_t provider_port = quelt::testing::free_port(SOCK_STREAM);
  quelt::testing::Child provider(
      {"node", (peers / "oidc_provider.mjs").string(), std::to_string(provider_port), base + "/sso/callback"}, {},
      "/usr/bin/env");
  const std::string issuer = "http://127.0.0.1:" + std::to_string(provider_port);
  ASSERT_TRUE(provider.wait_for([&] { return curl({issuer + "/.well-known/openid-configuration"}).status == 200; },
                                std::chrono::seconds(30)));
  ASSERT_TRUE(settings_update([&](Settings& s) {
                s.oidc_issuer = issuer;
                s.oidc_client_id = "quelt-rs";
                return Result<void>();
              }).ok());
  std::ofstream(config / "oidc-secret") << "secret-1\n";
  ProcessCommand browser;
  browser.program = "node";
  browser.args = {(peers / "sso_browser.mjs").string(), base + "/sso/start", "Bea@Example.org"};
  browser.timeout = std::chrono::seconds(60);
  auto browsed = process_run(browser);
  ASSERT_TRUE(browsed && browsed->success()) << (browsed ? browsed->err : browsed.message());
  const json answer = json::parse(browsed->out);
  ASSERT_EQ(answer.value("status", 0), 302) << answer.dump();
  const std::string location = answer["location"];
  ASSERT_TRUE(location.starts_with("/#p=")) << location;
  seen = quelt::testing::run_awaitable(
      **runtime, connect_with_pass((*runtime)->context(), client, location.substr(4, 32)), std::chrono::seconds(60));
  ASSERT_TRUE(seen && seen->contains("perms")) << (seen ? seen->dump() : "no outcome");
  EXPECT_EQ((*seen)["perms"]["input"], false) << seen->dump();
}

}  // namespace
}  // namespace quelt
