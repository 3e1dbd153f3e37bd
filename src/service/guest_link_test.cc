#include "service/guest_link.h"

#include <gtest/gtest.h>

#include <regex>

#include "access/store.h"
#include "access/test_env.h"
#include "state/host_key.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

TEST(GuestLink, ATailnetLinkIsTheBaseWithoutTrailingSlashes) {
  testing::AccessEnv env;
  testing::ScopedEnv base("QUELT_BASE", "https://svc.test/");
  auto link = link_create("http://desk.tail:8080//", 30min, false, Scope{});
  ASSERT_TRUE(link) << link.message();
  EXPECT_TRUE(std::regex_match(link->url, std::regex("http://desk\\.tail:8080/#l=[0-9a-f]{32}"))) << link->url;
  EXPECT_EQ(link->url, "http://desk.tail:8080/#l=" + link->token);
  EXPECT_EQ(whole_secs(link->grant), 1800u);
  EXPECT_EQ(env.read("remote/enabled"), "<missing>");
  AccessStore store = access_read_store(access_store_path());
  ASSERT_EQ(store.links.size(), 1u);
  EXPECT_EQ(store.links[0].hash, token_sha256_hex(link->token));
  EXPECT_EQ(store.links[0].expires, link->expires);
}

TEST(GuestLink, AnAnywhereLinkGoesThroughTheServiceAndTurnsRemoteAccessOn) {
  testing::AccessEnv env;
  testing::ScopedEnv base("QUELT_BASE", "https://svc.test//");
  env.write_config("support-remote-on", "");
  auto link = link_create("ignored", 60s, true, Scope{});
  ASSERT_TRUE(link) << link.message();
  auto key = host_key_load_or_create("host-key.pk8");
  ASSERT_TRUE(key);
  EXPECT_EQ(link->url, "https://svc.test/app/#r=" + key->public_b64url() + "&l=" + link->token);
  EXPECT_EQ(whole_secs(link->grant), 300u);  // limited by the store
  EXPECT_EQ(env.read("remote/enabled"), "1");
  EXPECT_EQ(env.read("support-remote-on"), "<missing>");
}

TEST(GuestLink, AppNamesCannotRewriteTheLink) {
  testing::AccessEnv env;
  Scope scope;
  scope.app = "Fig&l=0000#x y/é";
  auto link = link_create("http://h", 1h, false, scope);
  ASSERT_TRUE(link) << link.message();
  EXPECT_EQ(link->url, "http://h/#l=" + link->token + "&a=Fig%26l%3D0000%23x%20y%2F%C3%A9");
}

TEST(GuestLink, PoliciesRefuseBeforeOrAfterTheLinkIsStored) {
  testing::AccessEnv env;
  env.machine_policy(R"({"GuestLinks": 0})");
  auto refused = link_create("http://h", 1h, false, Scope{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "guest links (quelt link): turned off by your organization; ask your IT administrator");
  EXPECT_EQ(env.read(), "<missing>");

  env.machine_policy(R"({"ReachFromAnywhere": 0})");
  auto pinned = link_create("http://h", 1h, true, Scope{});
  ASSERT_FALSE(pinned);
  EXPECT_EQ(pinned.message(), "remote is managed by your organization (it's off); ask your IT administrator");
  // Stored already, shown to nobody; it lapses by itself.
  EXPECT_EQ(access_read_store(access_store_path()).links.size(), 1u);
}

}  // namespace
}  // namespace quelt
