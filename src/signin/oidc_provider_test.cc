// The provider's documents through curl, against a small static server:
// what a document must hold to be believed, and what the caches keep.
#include "signin/oidc_provider.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>

#include "platform/process.h"
#include "testing/free_port.h"
#include "testing/run_awaitable.h"
#include "testing/temp_dir.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"

namespace quelt::signin {
namespace {

class ProviderDocs : public ::testing::Test {
  quelt::testing::ScopedTestMode test_mode_;  // first: it ends last
 protected:
  void SetUp() override {
    provider_caches_clear();
    auto built = Runtime::build(1);
    ASSERT_TRUE(built.ok());
    runtime_ = std::move(*built);
    port_ = quelt::testing::free_port();
    std::filesystem::create_directories(dir_ / "good/.well-known");
    std::filesystem::create_directories(dir_ / "evil/.well-known");
    std::filesystem::create_directories(dir_ / "short/.well-known");
    std::filesystem::create_directories(dir_ / "split/.well-known");
    write("split/.well-known/openid-configuration",
          R"({"issuer": ")" + base() +
              R"(/split", "authorization_endpoint": "https://a/auth\r\nSet-Cookie: x=1", )"
              R"("token_endpoint": "https://a/token", "jwks_uri": "https://a/keys"})");
    write("good/.well-known/openid-configuration", document(base() + "/good"));
    write("evil/.well-known/openid-configuration", document("http://evil.example"));
    write("short/.well-known/openid-configuration", R"({"issuer": ")" + base() + R"(/short"})");
    write("keys.json", R"({"keys": [{"kty": "RSA", "kid": "a"}, {"kty": "oct", "kid": "b", "k": "x"}]})");
    ProcessCommand c;
    c.program = "python3";
    c.args = {"-m", "http.server", "--bind", "127.0.0.1", "--directory", dir_.path().string(), std::to_string(port_)};
    auto started = process_start(c, ChildStdioSet{ChildStdio::kNull, ChildStdio::kNull, ChildStdio::kNull});
    ASSERT_TRUE(started) << started.message();
    server_ = std::move(*started);
    for (int i = 0; i < 200; ++i) {
      ProcessCommand probe;
      probe.program = "curl";
      probe.args = {"-fsS", "--noproxy", "*", base() + "/keys.json"};
      auto r = process_run(probe);
      if (r && r->success()) break;
      ::usleep(25'000);
    }
  }
  void TearDown() override {
    if (server_.pid() > 0) server_.kill_and_wait();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string document(const std::string& issuer) const {
    return R"({"issuer": ")" + issuer + R"(", "authorization_endpoint": "https://a/auth", "token_endpoint": ")" +
           base() + R"(/token", "jwks_uri": ")" + base() + R"(/keys.json", "extra": 1})";
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  // Results have no empty state, so the task hands back an optional one.
  template <class T>
  static boost::asio::awaitable<std::optional<T>> held(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
  }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto r = quelt::testing::run_awaitable(*runtime_, held(std::move(task)));
    if (!r || !*r) {
      ADD_FAILURE() << "the task didn't finish";
      return make_error("unfinished");
    }
    return std::move(**r);
  }

  quelt::testing::TempDir dir_;
  std::unique_ptr<Runtime> runtime_;
  ChildProcess server_;
  uint16_t port_ = 0;
};

TEST_F(ProviderDocs, ADocumentSpeaksOnlyForItsIssuer) {
  const auto before = provider_fetches();
  auto good = run(oidc_discovery(base() + "/good/"));
  ASSERT_TRUE(good) << good.message();
  EXPECT_EQ(good->token_endpoint, base() + "/token");
  // Kept for the hour under the issuer text as configured.
  EXPECT_TRUE(run(oidc_discovery(base() + "/good/")));
  EXPECT_EQ(provider_fetches().discovery - before.discovery, 1);
  EXPECT_TRUE(run(oidc_discovery(base() + "/good")));
  EXPECT_EQ(provider_fetches().discovery - before.discovery, 2);

  auto evil = run(oidc_discovery(base() + "/evil"));
  ASSERT_FALSE(evil);
  EXPECT_EQ(evil.message(), "discovery document: issuer http://evil.example");
  auto missing = run(oidc_discovery(base() + "/short"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.message().starts_with("discovery document: ")) << missing.message();
  auto split = run(oidc_discovery(base() + "/split"));
  ASSERT_FALSE(split);
  EXPECT_TRUE(split.message().starts_with("discovery document: endpoint https://a/auth")) << split.message();
  auto gone = run(oidc_discovery(base() + "/nowhere"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.message(), "GET " + base() + "/nowhere/.well-known/openid-configuration failed");
}

TEST_F(ProviderDocs, KeySetsAreReadAgainOnlyForAnUnknownKid) {
  const auto before = provider_fetches();
  auto keys = run(oidc_key_set(base() + "/keys.json", std::nullopt));
  ASSERT_TRUE(keys) << keys.message();
  EXPECT_EQ(keys->size(), 2u);  // an octet key reads fine
  EXPECT_TRUE(run(oidc_key_set(base() + "/keys.json", std::string("a"))));
  EXPECT_TRUE(run(oidc_key_set(base() + "/keys.json", std::nullopt)));
  EXPECT_EQ(provider_fetches().key_sets - before.key_sets, 1);
  EXPECT_TRUE(run(oidc_key_set(base() + "/keys.json", std::string("c"))));
  EXPECT_EQ(provider_fetches().key_sets - before.key_sets, 2);
  auto bad = run(oidc_key_set(base() + "/good/.well-known/openid-configuration", std::nullopt));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.message().starts_with("key set: ")) << bad.message();
}

TEST_F(ProviderDocs, TheFormTravelsEncodedOnStandardInput) {
  // The static server refuses POST with 501 and a body; the body comes back.
  auto r = run(provider_post_form(base() + "/token", {{"code", "a&b=c d+e"}}));
  ASSERT_TRUE(r) << r.message();
  EXPECT_NE(r->find("501"), std::string::npos) << *r;
  auto refused = run(provider_post_form("ftp://127.0.0.1:1/token", {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "POST ftp://127.0.0.1:1/token failed");
  // An address that looks like an option stays an address.
  const std::string written = (dir_ / "written").string();
  auto option = run(oidc_curl("-o" + written));
  ASSERT_FALSE(option);
  EXPECT_EQ(option.message(), "GET -o" + written + " failed");
  EXPECT_FALSE(std::filesystem::exists(written));
}

}  // namespace
}  // namespace quelt::signin
