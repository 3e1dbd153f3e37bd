// The tailnet owner's lookups and the caller identity rules.
#include "tailscale/owner.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <thread>

#include "base/runtime.h"
#include "tailscale/identity.h"
#include "testing/fake_tailscale.h"
#include "testing/log_capture.h"
#include "testing/run_awaitable.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"

namespace quelt::tailscale {
namespace {

using namespace std::chrono_literals;
using testing::FakeTailscale;
using testing::ScopedEnv;

const char* kStatus = R"({"Self":{"UserID":7},"User":{"7":{"LoginName":"ann@example.com"}}})";

TEST(TailnetAddress, Ranges) {
  struct Case {
    const char* text;
    const char* as;  // null: not a tailnet address
  } cases[] = {{"100.64.0.1", "100.64.0.1"},    {"100.127.255.255", "100.127.255.255"},
               {"100.128.0.1", nullptr},        {"100.63.0.1", nullptr},
               {"192.168.1.5", nullptr},        {"::ffff:100.100.1.1", "100.100.1.1"},
               {"::ffff:192.168.1.5", nullptr}, {"fd7a:115c:a1e0::53", "fd7a:115c:a1e0::53"},
               {"fd7a:115c:a1e1::53", nullptr}, {"garbage", nullptr}};
  for (const auto& c : cases) {
    auto got = tailnet_address(c.text);
    if (c.as == nullptr) {
      EXPECT_FALSE(got) << c.text;
    } else {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(ip_text(*got), c.as);
    }
  }
}

class Owner : public ::testing::Test {
 protected:
  std::unique_ptr<Runtime> rt = std::move(Runtime::build(3)).value();
  std::optional<std::string> login(std::shared_ptr<TailnetOwner> owner, std::string peer) {
    return *testing::run_awaitable(*rt, tailscale_owner_login(std::move(owner), std::move(peer)));
  }
};

TEST_F(Owner, OneLookupAtATimeAndAPauseAfterAFailure) {
  FakeTailscale fake;
  fake.set("sleep-status", "0.3");
  fake.set("fail-status", "down\n");
  auto owner = std::make_shared<TailnetOwner>(std::nullopt, false);
  EXPECT_EQ(owner->retry, kLookupRetry);
  EXPECT_EQ(kLookupRetry, 3s);
  owner->retry = 1s;
  std::vector<std::future<std::optional<std::string>>> three;
  for (const char* peer : {"100.64.0.1", "100.64.0.2", "::ffff:100.64.0.3"}) {
    three.push_back(boost::asio::co_spawn(rt->context(), tailscale_owner_login(owner, peer), boost::asio::use_future));
  }
  for (auto& f : three) EXPECT_FALSE(f.get());
  EXPECT_EQ(fake.count("status"), 1);
  // Within the pause after the failure: none, without a lookup.
  EXPECT_FALSE(login(owner, "100.64.0.4"));
  EXPECT_EQ(fake.count("status"), 1);
  // A LAN address never looks.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(login(owner, "192.168.1.5"));
  EXPECT_EQ(fake.count("status"), 1);
  EXPECT_TRUE(owner->unsettled());
  // Found once, then served from memory.
  fake.clear("fail-status");
  fake.clear("sleep-status");
  fake.set("status.json", kStatus);
  testing::LogCapture log;
  EXPECT_EQ(login(owner, "100.64.0.5"), "ann@example.com");
  EXPECT_EQ(login(owner, "192.168.1.5"), "ann@example.com");
  EXPECT_EQ(fake.count("status"), 2);
  EXPECT_FALSE(owner->unsettled());
  EXPECT_NE(log.text().find("info tailnet devices owned by ann@example.com connect without a token"),
            std::string::npos);
}

TEST_F(Owner, TheLookupsLimitAndTestModesFixedOwner) {
  FakeTailscale fake;
  fake.set("status.json", kStatus);
  fake.set("sleep-status", "10");
  auto started = std::chrono::steady_clock::now();
  auto slow = tailnet_owner_lookup();
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.message(), "timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4500ms);
  fake.clear("sleep-status");
  // A fixed owner never runs the tool, and is settled at once.
  auto fixed = std::make_shared<TailnetOwner>(std::nullopt, true);
  EXPECT_FALSE(login(fixed, "100.64.0.1"));
  EXPECT_FALSE(fixed->unsettled());
  EXPECT_EQ(fake.count("status"), 1);
  // An unsettled record counts as starting for 90 s only.
  TailnetOwner old(std::nullopt, false, std::chrono::steady_clock::now() - 91s);
  EXPECT_FALSE(old.unsettled());
}

TEST(ForwardToken, CookieAndToken) {
  // HMAC-SHA-256 of the 21-byte label under the key, as computed by openssl.
  EXPECT_EQ(forward_token("0123456789abcdef0123456789abcdef").size(), 64u);
  EXPECT_NE(forward_token("a"), forward_token("b"));
  using H = HeaderList;
  struct Case {
    const char* name;
    H headers;
    std::optional<std::string> want;
  } cases[] = {
      {"after others", H{{"Cookie", "a=1; quelt_fwd=v1; quelt_fwd=v2"}}, "v1"},
      {"second header", H{{"cookie", "a=1"}, {"COOKIE", "  quelt_fwd=v3 "}}, "v3"},
      {"space before =", H{{"Cookie", "quelt_fwd =x"}}, std::nullopt},
      {"empty value", H{{"Cookie", "quelt_fwd="}}, ""},
      {"non-ASCII hides the header", H{{"Cookie", "quelt_fwd=x; n=\xc3\xa9"}, {"Cookie", "quelt_fwd=y"}}, "y"},
      {"no equals", H{{"Cookie", "quelt_fwd"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(forward_cookie_value(c.headers), c.want) << c.name;
  EXPECT_EQ(forward_cookie_values(H{{"Cookie", "a=1; quelt_fwd=v1; quelt_fwd=v2"}, {"Cookie", "quelt_fwd=v3"}}),
            (std::vector<std::string>{"v1", "v2", "v3"}));
  EXPECT_TRUE(secret_equal("abc", "abc"));
  EXPECT_FALSE(secret_equal("abc", "abd"));
  EXPECT_FALSE(secret_equal("abc", "abcd"));
}

TEST(Whois, Identity) {
  auto j = [](const char* t) { return *tailnet_whois_parse(t); };
  EXPECT_EQ(tailscale_whois_identity(j(R"({"UserProfile":{"LoginName":"ann@x"}})")), "ann@x");
  EXPECT_FALSE(tailscale_whois_identity(j(R"({"Node":{"Tags":["tag:srv"]},"UserProfile":{"LoginName":"ann@x"}})")));
  EXPECT_EQ(tailscale_whois_identity(j(R"({"Node":{"Tags":[]},"UserProfile":{"LoginName":"ann@x"}})")), "ann@x");
  EXPECT_FALSE(tailscale_whois_identity(j(R"({"UserProfile":{"LoginName":"tagged-devices"}})")));
  EXPECT_FALSE(tailscale_whois_identity(j(R"({"UserProfile":{"LoginName":""}})")));
  EXPECT_FALSE(tailscale_whois_identity(j(R"({"UserProfile":{"LoginName":5}})")));
  // Tags of any kind make a tagged device.
  EXPECT_FALSE(tailscale_whois_identity(j(R"({"Node":{"Tags":[3]},"UserProfile":{"LoginName":"ann@x"}})")));
}

// The rules as a table of headers x addresses x switches.
class Identity : public Owner {
 protected:
  void SetUp() override { std::ofstream(dir / "token") << "0123456789abcdef0123456789abcdef\n"; }
  bool decide(HeaderList headers, std::string peer) {
    return *testing::run_awaitable(*rt, tailnet_identity(context, std::move(headers), std::move(peer)));
  }
  IdentityContext context;  // none: a host that reads no token and has no tailnet owner
  testing::TempDir dir;
  const std::string token = "0123456789abcdef0123456789abcdef";
};

TEST_F(Identity, Rules) {
  FakeTailscale fake;
  fake.set("status.json", kStatus);
  fake.set("whois-100.64.0.9.json", R"({"UserProfile":{"LoginName":"ann@example.com"}})");
  fake.set("whois-100.64.0.10.json", R"({"Node":{"Tags":["tag:x"]},"UserProfile":{"LoginName":"ann@example.com"}})");
  fake.set("whois-100.64.0.11.json", R"({"UserProfile":{"LoginName":"Ann@example.com"}})");
  // Without a reader or an owner: rules 1 to 3 only, and no token.
  EXPECT_FALSE(decide({{"Authorization", "Bearer " + token}}, "100.64.0.9"));
  context = IdentityContext{owner_token_reader(dir / "token"), std::make_shared<TailnetOwner>(std::nullopt, false)};
  using H = HeaderList;
  struct Case {
    const char* name;
    H headers;
    const char* peer;
    bool owner;
  } cases[] = {
      {"bearer", H{{"Authorization", "Bearer  " + token + " "}}, "192.168.1.5", true},
      {"lower-case scheme", H{{"Authorization", "bearer " + token}}, "192.168.1.5", false},
      {"wrong token", H{{"Authorization", "Bearer 0123456789abcdef0123456789abcdee"}}, "192.168.1.5", false},
      {"only the first Authorization", H{{"Authorization", "Basic x"}, {"Authorization", "Bearer " + token}},
       "192.168.1.5", false},
      {"cookie", H{{"Cookie", "quelt_fwd=" + forward_token(token)}}, "192.168.1.5", true},
      {"wrong cookie", H{{"Cookie", "quelt_fwd=" + forward_token("other")}}, "192.168.1.5", false},
      // A page of another port of this host may add one under a longer path, sent first.
      {"the right cookie after another", H{{"Cookie", "quelt_fwd=evil; quelt_fwd=" + forward_token(token)}},
       "192.168.1.5", true},
      {"loopback without test mode", H{}, "127.0.0.1", false},
      {"the owner's device", H{}, "100.64.0.9", true},
      {"the owner's device, mapped", H{}, "::ffff:100.64.0.9", true},
      {"a tagged device", H{}, "100.64.0.10", false},
      {"another case of the login", H{}, "100.64.0.11", false},
      {"a LAN device", H{}, "192.168.1.5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decide(c.headers, c.peer), c.owner) << c.name;
  EXPECT_EQ(fake.count("whois --json 100.64.0.9"), 2);
  EXPECT_EQ(fake.count("status"), 1);
  // A failing whois: a warning and not the owner.
  fake.set("fail-whois", "no such peer\n");
  testing::LogCapture log;
  EXPECT_FALSE(decide({}, "100.64.0.9"));
  EXPECT_NE(log.text().find("warning tailscale whois 100.64.0.9: tailscale whois: no such peer\\x0a"),
            std::string::npos)
      << log.text();
}

TEST_F(Identity, TestModeSwitches) {
  FakeTailscale fake;
  const quelt::testing::ScopedTestMode test_mode;
  context = IdentityContext{owner_token_reader(dir / "token"), std::make_shared<TailnetOwner>("ann@example.com", true)};
  {
    ScopedEnv trust("QUELT_TEST_TRUST_LOOPBACK", "");
    EXPECT_TRUE(decide({}, "127.0.0.2"));
    EXPECT_TRUE(decide({}, "::1"));
    EXPECT_FALSE(decide({}, "::ffff:127.0.0.1"));
  }
  EXPECT_FALSE(decide({}, "127.0.0.1"));
  ScopedEnv login("QUELT_TEST_TAILNET_LOGIN", "ann@example.com");
  EXPECT_TRUE(decide({}, "192.168.1.5"));
  ScopedEnv other("QUELT_TEST_TAILNET_LOGIN", "bob@example.com");
  EXPECT_FALSE(decide({}, "100.64.0.9"));
  EXPECT_EQ(fake.calls(), "");
  // A missing token file means no token; none is made.
  context = IdentityContext{owner_token_reader(dir / "missing"), std::make_shared<TailnetOwner>(std::nullopt, true)};
  EXPECT_FALSE(decide({{"Authorization", "Bearer "}}, "192.168.1.5"));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace quelt::tailscale
