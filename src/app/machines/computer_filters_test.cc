#include "app/machines/computer_filters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/host_key.h"
#include "state/once_values.h"

namespace quelt::app {
namespace {

nearby::NearbyComputer nearby_at(std::string id, std::string url) {
  nearby::NearbyComputer c;
  c.id = std::move(id);
  c.name = c.id;
  c.url = std::move(url);
  return c;
}

tailscale::TailnetPeer ts_peer(std::string dns, bool online) { return {"p", std::move(dns), "linux", online, false}; }

viewer::Computer saved_at(std::string id, std::string url) {
  viewer::Computer c;
  c.id = std::move(id);
  c.name = c.id;
  c.url = std::move(url);
  return c;
}

TEST(ComputerFilters, NearbyTailnetAddressesAreDroppedExactly) {
  const std::vector<tailscale::TailnetPeer> peers{ts_peer("desk.tail1.ts.net", false),
                                                  ts_peer("atlas.tail1.ts.net", true)};
  struct Case {
    std::string url;
    bool kept;
  };
  const Case cases[] = {
      {"https://desk.tail1.ts.net", false},       // an offline peer counts too
      {"https://desk.tail1.ts.net:8443", false},  // with a port
      {"https://atlas.tail1.ts.net:8080/", false}, {"https://desk.tail1.ts.netx:8443", true},  // the name goes on
      {"https://desk.tail1.ts.network", true},     {"http://desk.tail1.ts.net:8443", true},    // another scheme
      {"https://DESK.tail1.ts.net:8443", true},                                                // byte for byte
      {"https://192.168.1.20:8080", true},
  };
  for (const auto& c : cases) {
    auto out = filter_nearby_not_tailnet({nearby_at("a", c.url)}, peers);
    EXPECT_EQ(out.size(), c.kept ? 1u : 0u) << c.url;
  }
  auto kept =
      filter_nearby_not_tailnet({nearby_at("a", "https://10.0.0.2:8080"), nearby_at("b", "https://desk.tail1.ts.net:1"),
                                 nearby_at("c", "https://10.0.0.3:8080")},
                                peers);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, "a");
  EXPECT_EQ(kept[1].id, "c");
}

TEST(ComputerFilters, SavedComputersLeaveForNearbyAndOnlinePeers) {
  SavedComputers store;
  store.computers = {saved_at("s1", "https://desk.tail1.ts.net:8443"), saved_at("s2", "https://10.0.0.7:8080"),
                     saved_at("s3", "https://10.0.0.8:8080")};
  store.addresses = {{"s2", std::string("10.0.0.7")}, {"s3", std::nullopt}};
  std::vector<tailscale::TailnetPeer> peers{ts_peer("desk.tail1.ts.net", false)};

  auto out = filter_saved_computers(store, {}, peers);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].computer.id, "s1");  // its peer is offline: it stays
  EXPECT_FALSE(out[0].probed);          // no probe entry: none
  EXPECT_FALSE(out[0].answered);
  EXPECT_TRUE(out[1].probed);
  EXPECT_EQ(out[1].answered, std::optional<std::string>("10.0.0.7"));
  EXPECT_TRUE(out[2].probed);
  EXPECT_FALSE(out[2].answered);

  peers[0].online = true;
  out = filter_saved_computers(store, {"s3"}, peers);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].computer.id, "s2");
  // The list is matched by id, never by any other field.
  out = filter_saved_computers(store, {"https://10.0.0.7:8080", "S2"}, peers);
  EXPECT_EQ(out.size(), 2u);
}

TEST(ComputerFilters, AccountComputersWithoutThisOneAndThoseSeen) {
  auto own = HostKey::generate();
  auto other = HostKey::generate();
  auto third = HostKey::generate();
  ASSERT_TRUE(own.ok() && other.ok() && third.ok());
  const std::string own_key = own->public_b64url();
  const AccountList account = std::vector<AccountComputer>{{"a1", own_key, "this", true},
                                                           {"a2", other->public_b64url(), "other", true},
                                                           {"a3", third->public_b64url(), "third", false}};

  struct Case {
    std::string name;
    AccountList account;
    std::optional<std::string> own;
    std::vector<std::string> seen;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"not signed in", std::nullopt, own_key, {}, {}},
      {"own key dropped", account, own_key, {}, {"a2", "a3"}},
      {"no own key drops nothing", account, std::nullopt, {}, {"a1", "a2", "a3"}},
      {"seen nearby or probed", account, own_key, {nearby_id_for(*other), "zz"}, {"a3"}},
      {"a seen id of another case", account, own_key, {nearby_id_for(*other).substr(0, 15)}, {"a2", "a3"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& a : filter_account_computers(c.account, c.own, c.seen)) ids.push_back(a.id);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
}

TEST(ComputerFilters, AccountNearbyIdIsWhatThisComputerAnnounces) {
  auto key = HostKey::generate();
  ASSERT_TRUE(key.ok());
  const std::string id = account_nearby_id(key->public_b64url());
  EXPECT_EQ(id, nearby_id_for(*key));
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ComputerFilters, SeenIdsAreNearbyThenProbed) {
  SavedComputers s;
  s.addresses = {{"p1", std::nullopt}, {"p2", std::string("10.0.0.7")}};
  auto ids = collect_seen_ids({nearby_at("n1", ""), nearby_at("n2", "")}, s);
  EXPECT_EQ(ids, (std::vector<std::string>{"n1", "n2", "p1", "p2"}));
}

}  // namespace
}  // namespace quelt::app
