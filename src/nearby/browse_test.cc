#include "nearby/browse.h"

#include <gtest/gtest.h>

#include "nearby/announce.h"

namespace quelt::nearby {
namespace {

IpAddress ip(const char* text) { return *ip_parse(text); }

const std::vector<LocalNetwork> kNetworks = {
    {ip("192.168.1.10"), 24}, {ip("fe80::1"), 64}, {ip("fd00:1::5"), 64}, {ip("10.0.0.0"), 0},  // prefix 0 never counts
};

AnnouncedService service(std::vector<const char*> addresses) {
  AnnouncedService s;
  s.id = "0123456789abcdef";
  s.name = "Desk";
  s.os = "linux";
  s.port = 8080;
  for (const char* a : addresses) s.addresses.push_back(ip(a));
  return s;
}

TEST(NearbyRecord, ChecksAndAddressChoice) {
  const struct {
    const char* what;
    AnnouncedService s;
    std::optional<const char*> addr;  // none: not listed
  } cases[] = {
      {"first local IPv4 over an earlier IPv6", service({"fd00:1::9", "10.1.1.1", "192.168.1.20"}), "192.168.1.20"},
      {"IPv6 when no IPv4 is local", service({"10.1.1.1", "fd00:1::9"}), "fd00:1::9"},
      {"tailnet and link-local IPv6 only", service({"100.101.102.103", "fe80::9"}), std::nullopt},
      {"public address on no network", service({"8.8.8.8"}), std::nullopt},
      {"prefix 0 networks don't count", service({"10.9.9.9"}), std::nullopt},
      {"no address", service({}), std::nullopt},
      {"loopback", service({"127.0.0.1", "::1"}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = nearby_record_from_service(c.s, kNetworks);
    ASSERT_EQ(r.has_value(), c.addr.has_value()) << c.what;
    if (r) {
      EXPECT_EQ(ip_text(r->addr), *c.addr) << c.what;
    }
  }

  auto with = [](auto change) {
    auto s = service({"192.168.1.20"});
    change(s);
    return nearby_record_from_service(s, kNetworks).has_value();
  };
  EXPECT_FALSE(with([](AnnouncedService& s) { s.id = "0123456"; }));
  EXPECT_TRUE(with([](AnnouncedService& s) { s.id = "01234567"; }));
  EXPECT_TRUE(with([](AnnouncedService& s) { s.id = std::string(32, 'a') + ""; }));
  EXPECT_FALSE(with([](AnnouncedService& s) { s.id = std::string(33, 'a'); }));
  EXPECT_FALSE(with([](AnnouncedService& s) { s.id = "0123.456789"; }));
  EXPECT_TRUE(with([](AnnouncedService& s) { s.id = "ab-cd_ef01"; }));
  EXPECT_FALSE(with([](AnnouncedService& s) { s.tls = "host/name"; }));
  EXPECT_FALSE(with([](AnnouncedService& s) { s.tls = std::string(254, 'a'); }));
  EXPECT_TRUE(with([](AnnouncedService& s) { s.tls = std::string(253, 'a'); }));
  EXPECT_FALSE(with([](AnnouncedService& s) { s.port = 0; }));
}

TEST(NearbyRecord, NameOsAndUrl) {
  auto s = service({"192.168.1.20"});
  auto r = nearby_record_from_service(s, kNetworks);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, "http://quelt-0123456789abcdef.local:8080");
  EXPECT_EQ(r->os, "linux");

  s.tls = "desk.example.ts.net";
  s.os = "mac-OS 14.2 with a very long tail";
  s.name = std::string("\x01\x7f  \t") + "\xc2\x85" + " ";
  r = nearby_record_from_service(s, kNetworks);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, "https://desk.example.ts.net:8080");
  EXPECT_EQ(r->os, "macOS142withaver");
  EXPECT_EQ(r->name, "Quelt computer");

  s.name = std::string(100, 'x');
  EXPECT_EQ(nearby_record_from_service(s, kNetworks)->name, std::string(64, 'x'));
  // Control characters don't count toward the 64, and ends are trimmed after the cut.
  s.name = "\x02 Bücher\x03 " + std::string(70, 'y');
  EXPECT_EQ(nearby_record_from_service(s, kNetworks)->name, "Bücher " + std::string(56, 'y'));
}

TEST(NearbyList, SortedDedupedWithoutThisComputer) {
  auto c = [](const char* id, const char* name) { return NearbyComputer{id, name, "linux", "", {}}; };
  const struct {
    const char* what;
    std::vector<NearbyComputer> found;
    std::optional<std::string> self;
    std::vector<std::string> ids;
  } cases[] = {
      {"names case-blind", {c("b1", "beta"), c("a1", "Alpha")}, std::nullopt, {"a1", "b1"}},
      {"equal names by id", {c("z9", "Same"), c("k2", "same")}, std::nullopt, {"k2", "z9"}},
      {"full lower-casing", {c("s1", "Zed"), c("s2", "ÉCOLE")}, std::nullopt, {"s1", "s2"}},
      {"this computer never", {c("me", "Alpha"), c("b1", "beta")}, "me", {"b1"}},
      {"a repeated id once", {c("d1", "Desk"), c("d1", "Desk"), c("e1", "Easel")}, std::nullopt, {"d1", "e1"}},
      {"nothing", {}, "me", {}},
  };
  for (const auto& t : cases) {
    std::vector<std::string> ids;
    for (const auto& x : nearby_sorted(t.found, t.self)) ids.push_back(x.id);
    EXPECT_EQ(ids, t.ids) << t.what;
  }
}

TEST(NearbyAnnounce, TxtOrder) {
  using Txt = std::vector<std::pair<std::string, std::string>>;
  const Txt plain = nearby_txt("0123456789abcdef", "Desk", std::nullopt);
  ASSERT_EQ(plain.size(), 4u);
  EXPECT_EQ(plain[0], (std::pair<std::string, std::string>{"id", "0123456789abcdef"}));
  EXPECT_EQ(plain[1].first, "name");
  EXPECT_EQ(plain[2], (std::pair<std::string, std::string>{"os", "linux"}));
  EXPECT_EQ(plain[3].first, "v");
  const Txt tls = nearby_txt("0123456789abcdef", "Desk", "desk.example.ts.net");
  ASSERT_EQ(tls.size(), 5u);
  EXPECT_EQ(tls[4], (std::pair<std::string, std::string>{"tls", "desk.example.ts.net"}));
}

}  // namespace
}  // namespace quelt::nearby
