#include "access/links.h"

#include <gtest/gtest.h>

#include "access/passes.h"
#include "access/store.h"
#include "access/test_env.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AccessEnv;
using testing::FakeNow;

constexpr uint64_t kLinkTime = 1'700'000'000;

TEST(LinkCreate, GrantsAreClampedToFiveMinutesAndThirtyDays) {
  struct Case {
    AccessDuration grant;
    uint64_t stored;
    AccessDuration kept;
  } cases[] = {
      {60s, 300, 300s},
      {std::chrono::days(90), 2'592'000, 2'592'000s},
      {std::chrono::days(30), 2'592'000, 2'592'000s},
      {std::chrono::days(30) + 500ms, 2'592'000, 2'592'000s},
      {3600s + 500ms, 3600, 3600s + 500ms},
      {-5s, 300, 300s},
  };
  AccessEnv env;
  FakeNow now(kLinkTime);
  for (const auto& c : cases) {
    auto made = link_create_checked(env.store(), c.grant, Scope{});
    ASSERT_TRUE(made.ok()) << made.message();
    EXPECT_EQ(made->grant, c.kept);
    EXPECT_EQ(made->expires, kLinkTime + 900);
    EXPECT_EQ(made->token.size(), 32u);
    AccessStore s = access_read_store(env.store());
    EXPECT_EQ(s.links.back().grant_secs, c.stored);
    EXPECT_EQ(s.links.back().hash, token_sha256_hex(made->token));
    EXPECT_FALSE(s.links.back().owner);
  }
}

TEST(LinkCreate, TheGuestLinksPolicyRefusesAndNothingIsWritten) {
  AccessEnv env;
  env.user_policy(R"({"GuestLinks": 0})");
  auto made = link_create_checked(env.store(), 1h, Scope{});
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.message(), "guest links (quelt link): turned off by your organization; ask your IT administrator");
  EXPECT_FALSE(fs::exists(env.config()));
}

TEST(LinkFind, LiveForItsLifetimeOnly) {
  AccessEnv env;
  FakeNow now(kLinkTime);
  Scope scope;
  scope.view_only = true;
  auto made = link_create_checked(env.store(), 1h, scope);
  ASSERT_TRUE(made.ok());
  now.set(kLinkTime + 899);
  EXPECT_EQ(access_find_link(env.store(), made->token), scope);
  EXPECT_FALSE(access_find_link(env.store(), made->token.substr(1)));
  now.set(kLinkTime + 900);
  EXPECT_FALSE(access_find_link(env.store(), made->token));
  EXPECT_FALSE(access_redeem_magic_link(env.store(), made->token, "Chrome on Linux", "10.0.0.1").value());
  now.set(kLinkTime + 899);
  auto pass = access_redeem_magic_link(env.store(), made->token, "Chrome on Linux", "10.0.0.1");
  ASSERT_TRUE(pass.ok() && *pass);
  EXPECT_EQ((*pass)->expires, kLinkTime + 899 + 3600);
  EXPECT_EQ((*pass)->scope, scope);
}

TEST(LinkRedeem, LaterDevicesNeedTheSameNetworkAndSystemWithinTheFirstGrant) {
  AccessEnv env;
  FakeNow now(kLinkTime);
  auto made = access_create_link(env.store(), 900, 2h, Scope{}, std::nullopt);
  ASSERT_TRUE(made.ok());
  auto first = access_redeem_magic_link(env.store(), made->token, "Safari on iPhone", "2001:db8:1:2:3:4:5:6");
  ASSERT_TRUE(first.ok() && *first);
  Link link = access_read_store(env.store()).links[0];
  ASSERT_TRUE(link.used);
  EXPECT_EQ(link.used->network, "2001:db8:1:2::/64");
  EXPECT_EQ(link.used->os, "iPhone");
  EXPECT_EQ(link.used->devices, 1);
  EXPECT_EQ(link.used->pass_expires, kLinkTime + 7200);

  now.set(kLinkTime + 100);
  struct Case {
    const char* label;
    const char* ip;
    bool admitted;
  } cases[] = {
      {"Chrome on Android", "2001:db8:1:2:ffff::9", false},
      {"Chrome on iPhone", "2001:db8:1:3::9", false},
      {"Chrome on iphone", "2001:db8:1:2::9", false},  // exact, case-sensitive
      {"Chrome on iPhone", "2001:db8:1:2:ffff::9", true},
  };
  for (const auto& c : cases) {
    auto r = access_redeem_magic_link(env.store(), made->token, c.label, c.ip);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->has_value(), c.admitted) << c.label << " from " << c.ip;
    if (*r) {
      EXPECT_EQ((*r)->expires, (*first)->expires);  // ends with the first device's pass
    }
  }
  AccessStore s = access_read_store(env.store());
  EXPECT_EQ(s.links[0].used->devices, 2);
  ASSERT_EQ(s.passes.size(), 2u);
  EXPECT_EQ(s.passes[1].link, s.links[0].hash);
  EXPECT_EQ(s.passes[1].device, "Chrome on iPhone");
  EXPECT_EQ(s.passes[1].created, kLinkTime + 100);
  EXPECT_FALSE(s.passes[1].account);
}

TEST(LinkRedeem, FromIPv4OnlyTheVerySameAddressAndNoFourthDevice) {
  AccessEnv env;
  FakeNow now(kLinkTime);
  auto made = access_create_link(env.store(), 900, 1h, Scope{}, std::nullopt);
  ASSERT_TRUE(made.ok());
  auto redeem = [&](const char* ip) {
    auto r = access_redeem_magic_link(env.store(), made->token, "Firefox on Linux", ip);
    EXPECT_TRUE(r.ok());
    return r.ok() && r->has_value();
  };
  EXPECT_TRUE(redeem("192.0.2.10"));
  EXPECT_FALSE(redeem("192.0.2.11"));
  EXPECT_TRUE(redeem("192.0.2.10"));
  EXPECT_TRUE(redeem("192.0.2.10"));
  EXPECT_FALSE(redeem("192.0.2.10"));  // the fourth device
  EXPECT_EQ(access_read_store(env.store()).passes.size(), 3u);
}

TEST(LinkRedeem, ALinkNeedingAPasskeyServesOneDeviceOnly) {
  AccessEnv env;
  FakeNow now(kLinkTime);
  Scope scope;
  scope.passkey = true;
  auto made = access_create_link(env.store(), 900, 1h, scope, std::nullopt);
  ASSERT_TRUE(made.ok());
  EXPECT_TRUE(access_redeem_magic_link(env.store(), made->token, "Edge on Windows", "10.1.1.1").value());
  EXPECT_FALSE(access_redeem_magic_link(env.store(), made->token, "Edge on Windows", "10.1.1.1").value());
}

TEST(LinkRedeem, AFailedGuessTakesNoLockAndWritesNothing) {
  AccessEnv env;
  FakeNow now(kLinkTime);
  AccessStore s;
  Pass lapsed;
  lapsed.hash = std::string(64, 'e');
  lapsed.expires = kLinkTime - 1;
  s.passes = {lapsed};
  env.write(*access_store_write(s));
  std::string before = env.read();
  ino_t inode = env.inode();
  auto r = access_redeem_magic_link(env.store(), "0123456789abcdef0123456789abcdef", "Chrome on Linux", "10.0.0.1");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_EQ(env.read(), before);
  EXPECT_EQ(env.inode(), inode);
  EXPECT_FALSE(fs::exists(env.config() / "access.lock"));
}

TEST(LinkExpire, AnOwnedLinkStaysButCanNoLongerBeFoundItsPassesStay) {
  AccessEnv env;
  FakeNow now(kLinkTime);
  auto made = access_create_link(env.store(), 3600, 1h, Scope{}, 4242u);
  ASSERT_TRUE(made.ok());
  ASSERT_TRUE(access_redeem_magic_link(env.store(), made->token, "Chrome on Mac", "10.0.0.2").value());
  ASSERT_TRUE(access_expire_link(env.store(), made->token).ok());
  AccessStore s = access_read_store(env.store());
  ASSERT_EQ(s.links.size(), 1u);
  EXPECT_EQ(s.links[0].expires, 0u);
  EXPECT_EQ(s.passes.size(), 1u);
  EXPECT_FALSE(access_find_link(env.store(), made->token));
  // The same for a link without owner: it leaves the file at the next change.
  auto plain = access_create_link(env.store(), 3600, 1h, Scope{}, std::nullopt);
  ASSERT_TRUE(access_expire_link(env.store(), plain->token).ok());
  ASSERT_TRUE(access_expire_link(env.store(), "nothing").ok());
  EXPECT_EQ(access_read_store(env.store()).links.size(), 1u);
}

TEST(LinkRemove, RemovesItsPassesAndTheLinkWhenAsked) {
  AccessEnv env;
  FakeNow now(kLinkTime);
  auto made = access_create_link(env.store(), 900, 1h, Scope{}, 1u);
  ASSERT_TRUE(made.ok());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(access_redeem_magic_link(env.store(), made->token, "Chrome on Mac", "10.0.0.2").value());
  }
  ASSERT_TRUE(access_issue_pass(env.store(), 1h, Scope{}, "someone").ok());
  EXPECT_EQ(*access_remove_link_and_passes(env.store(), made->token, false), 2u);
  EXPECT_EQ(access_read_store(env.store()).links.size(), 1u);
  EXPECT_EQ(*access_remove_link_and_passes(env.store(), made->token, true), 0u);
  AccessStore s = access_read_store(env.store());
  EXPECT_TRUE(s.links.empty());
  EXPECT_EQ(s.passes.size(), 1u);
}

TEST(DeviceLabelOs, TextAfterTheLastOnTrimmed) {
  EXPECT_EQ(device_label_os("Firefox on Linux on ARM"), "ARM");
  EXPECT_EQ(device_label_os("  Edge   on   Windows  "), "Windows");
  EXPECT_EQ(device_label_os("Chrome on Windows"), "Windows");
  EXPECT_EQ(device_label_os("Kitchen tablet"), "Kitchen tablet");
  EXPECT_EQ(device_label_os(""), "");
}

TEST(IpNetworkKey, SixtyFourBitPrefixOrTheWholeIPv4Address) {
  EXPECT_EQ(ip_network_key("2001:db8:5:6:7:8:9:a"), "2001:db8:5:6::/64");
  EXPECT_EQ(ip_network_key("2001:0DB8:0000:00ff::1"), "2001:db8:0:ff::/64");
  EXPECT_EQ(ip_network_key("::1"), "0:0:0:0::/64");
  EXPECT_EQ(ip_network_key("::ffff:192.0.2.1"), "0:0:0:0::/64");  // mapped IPv4 counts as IPv6
  EXPECT_EQ(ip_network_key("fe80::1:2:3:4%eth0"), "fe80:0:0:0::/64");
  EXPECT_EQ(ip_network_key("192.0.2.1"), "192.0.2.1");
  EXPECT_EQ(ip_network_key("not an address"), "not an address");
}

}  // namespace
}  // namespace quelt
