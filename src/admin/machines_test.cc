// Machine entries with groups and MAC addresses, wake flags, removal by id,
// the resolver's order, and the machines answer from a real `tailscale`
// stand-in on PATH.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "admin/machines.h"
#include "admin/state.h"
#include "json/traits.h"
#include "testing/fake_tailscale.h"
#include "testing/temp_dir.h"

namespace quelt::admin {
namespace {

using Json = nlohmann::ordered_json;
using tailscale::TailnetPeer;

TEST(MachineEntries, GroupMacsAndTestFixture) {
  const std::vector<TailnetPeer> peers = {
      {"pc1", "PC1.example.ts.net", "linux", true, true},
      {"nas", "nas.example.ts.net", "linux", false, false},
      {"tv", "tv.example.ts.net", "android", true, false},
  };
  const std::vector<MachineGroup> groups = {
      {"Office", {"pc1.example.ts.net"}},
      {"Home", {"pc1.example.ts.net", "tv.example.ts.net"}},
  };
  const PeerMacs macs = {
      {"pc1.example.ts.net", {"aa:bb:cc:dd:ee:01"}},  // spelled differently from the peer
      {"tv.example.ts.net", {"aa:bb:cc:dd:ee:03"}},
      {"nas.example.ts.net", {"aa:bb:cc:dd:ee:02"}},
  };
  const auto plain = admin_machine_entries(peers, groups, macs, false);
  EXPECT_EQ(json::value_to_json(plain),
            R"([{"name":"pc1","dns":"PC1.example.ts.net","os":"linux","online":true,"self":true,"group":"Office",)"
            R"("macs":[]},{"name":"nas","dns":"nas.example.ts.net","os":"linux","online":false,"self":false,)"
            R"("group":null,"macs":["aa:bb:cc:dd:ee:02"]},{"name":"tv","dns":"tv.example.ts.net","os":"android",)"
            R"("online":true,"self":false,"group":"Home","macs":["aa:bb:cc:dd:ee:03"]}])");
  const auto test = admin_machine_entries(peers, groups, macs, true);
  EXPECT_EQ(test[1].macs, std::vector<std::string>{"02:00:00:00:00:02"});
  EXPECT_TRUE(test[0].macs.empty());
}

TEST(RemoveById, OnlyWholeNonNegativeMatches) {
  Json list = Json::parse(R"([{"id":7},{"id":"7"},{"id":7.5},5,{"id":7,"x":1},{"id":-7},{"other":7}])");
  json_array_remove_by_id(list, 7);
  EXPECT_EQ(list.dump(), R"([{"id":"7"},{"id":7.5},5,{"id":-7},{"other":7}])");
  Json big = Json::parse(R"([{"id":18446744073709551615}])");
  json_array_remove_by_id(big, UINT64_MAX);
  EXPECT_TRUE(big.empty());
}

TEST(ProbeResolve, Ipv4FirstStable) {
  auto v6a = *ip_parse("fd7a:115c:a1e0::1");
  auto v4 = *ip_parse("100.64.0.5");
  auto v6b = *ip_parse("fd7a:115c:a1e0::2");
  auto v4b = *ip_parse("100.64.0.6");
  std::vector<IpAddress> got;
  int sends = 0;
  machine_probe_resolve(
      "pc", [&](std::vector<IpAddress> l) { got = std::move(l), ++sends; },
      [&](const std::string& name) -> Result<std::vector<IpAddress>> {
        EXPECT_EQ(name, "pc");
        return std::vector<IpAddress>{v6a, v4, v6b, v4b};
      });
  EXPECT_EQ(sends, 1);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(ip_text(got[0]), "100.64.0.5");
  EXPECT_EQ(ip_text(got[1]), "100.64.0.6");
  EXPECT_EQ(ip_text(got[2]), "fd7a:115c:a1e0::1");
  EXPECT_EQ(ip_text(got[3]), "fd7a:115c:a1e0::2");

  machine_probe_resolve(
      "nowhere", [&](std::vector<IpAddress> l) { got = std::move(l), ++sends; },
      [](const std::string&) -> Result<std::vector<IpAddress>> { return make_error("unknown"); });
  EXPECT_EQ(sends, 2);
  EXPECT_TRUE(got.empty());
}

TEST(ProbeResolve, SystemResolverTakesLiterals) {
  std::vector<IpAddress> got;
  machine_probe_resolve("::1", [&](std::vector<IpAddress> l) { got = std::move(l); });
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(ip_text(got[0]), "::1");
  machine_probe_resolve("127.0.0.1", [&](std::vector<IpAddress> l) { got = std::move(l); });
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(ip_text(got[0]), "127.0.0.1");
}

TEST(MachinesAnswer, FromTheTailscaleStatus) {
  testing::FakeTailscale fake;
  testing::TempDir dir;
  const AdminFiles files{dir.path() / "access.json", dir.path() / "groups.json", dir.path() / "peers.json"};
  std::ofstream(files.groups) << R"({"groups":[{"name":"Lab","machines":["box.example.ts.net"]}]})";
  std::ofstream(files.peers) << R"({"box.example.ts.net":["aa:bb:cc:dd:ee:ff"]})";
  fake.set("status.json", R"({"Self":{"UserID":1,"HostName":"me","DNSName":"me.example.ts.net..","OS":"linux"},
    "Peer":{"k1":{"UserID":1,"HostName":"box","DNSName":"box.example.ts.net.","OS":"windows","Online":true},
            "k2":{"UserID":1,"HostName":"phone","DNSName":"phone.example.ts.net.","OS":"iOS","Online":true},
            "k3":{"UserID":2,"HostName":"other","DNSName":"other.example.ts.net.","OS":"linux","Online":true},
            "k4":{"UserID":1,"HostName":"nameless","OS":"linux"}}})");
  auto r = admin_machines(files);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"machines":[{"name":"me","dns":"me.example.ts.net","os":"linux","online":true,"self":true,)"
                    R"("group":null,"macs":[]},{"name":"box","dns":"box.example.ts.net","os":"windows","online":true,)"
                    R"("self":false,"group":"Lab","macs":["aa:bb:cc:dd:ee:ff"]}],)"
                    R"("groups":[{"name":"Lab","machines":["box.example.ts.net"]}]})");

  fake.set("fail-status", "not running");
  auto failed = admin_machines(files);
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.body, R"({"machines":[],"groups":[{"name":"Lab","machines":["box.example.ts.net"]}]})");
}

}  // namespace
}  // namespace quelt::admin
