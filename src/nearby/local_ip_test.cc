// The local address picked over given routed addresses and interface lists.
#include "nearby/local_ip.h"

#include <gtest/gtest.h>

namespace quelt::nearby {
namespace {

std::optional<IpAddress> ip(const char* text) { return ip_parse(text); }

TEST(LocalIpPick, TheTable) {
  struct Case {
    const char* routed;  // "" for none
    std::vector<const char*> interfaces;
    const char* expected;  // "" for none
  };
  const Case cases[] = {
      {"192.168.1.20", {"10.0.0.5"}, "192.168.1.20"},
      {"100.101.102.103", {"169.254.3.4", "100.64.0.9", "172.20.1.1", "10.1.1.1"}, "172.20.1.1"},
      {"169.254.9.9", {"fd00::1", "192.168.0.7"}, "192.168.0.7"},
      {"", {"172.15.0.1", "172.32.0.1", "11.0.0.1", "172.31.255.1"}, "172.31.255.1"},
      {"203.0.113.4", {"169.254.1.1", "100.127.255.254"}, ""},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    std::vector<LocalNetwork> list;
    for (const char* t : c.interfaces) list.push_back(LocalNetwork{*ip(t), 24});
    auto picked = local_ip_pick(*c.routed ? ip(c.routed) : std::nullopt, list);
    EXPECT_EQ(picked ? ip_text(*picked) : std::string(), c.expected) << c.routed;
  }
}

TEST(LocalIpProbe, GivesOnlyALanAddress) {
  auto found = local_ip_probe();
  if (found) {
    EXPECT_TRUE(ip_is_lan_v4(*found)) << ip_text(*found);
  }
}

}  // namespace
}  // namespace quelt::nearby
