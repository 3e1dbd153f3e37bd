#include "base/ip.h"

#include <gtest/gtest.h>

#include <string>

namespace quelt {
namespace {

std::string canon(std::string_view text) {
  auto a = ip_parse(text);
  return a ? ip_text(*a) : std::string("<none>");
}

TEST(IpParse, CanonicalText) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"::0102:0304", "::102:304"},
      {"fe80::", "fe80::"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"1.2.3", "<none>"},
      {"01.2.3.4", "<none>"},
      {"256.1.1.1", "<none>"},
      {"desk.local", "<none>"},
      {"", "<none>"},
      {"[::1]", "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(canon(c.text), c.want) << c.text;
  EXPECT_FALSE(ip_parse(std::string_view("1.2.3.4\0x", 9)));
  EXPECT_FALSE(ip4_parse("::1"));
  EXPECT_FALSE(ip6_parse("1.2.3.4"));
  EXPECT_TRUE(ip_parse("10.0.0.1")->v6 == false);
}

TEST(IpPortParse, AddressAndPort) {
  struct Case {
    const char* text;
    const char* address;  // nullptr: none
    uint16_t port;
  } cases[] = {
      {"1.2.3.4:80", "1.2.3.4", 80}, {"[::1]:8080", "::1", 8080}, {"1.2.3.4:000080", "1.2.3.4", 80},
      {"1.2.3.4:65536", nullptr, 0}, {"1.2.3.4:+80", nullptr, 0}, {"1.2.3.4:", nullptr, 0},
      {"[::1]", nullptr, 0},         {"::1:80", nullptr, 0},      {"desk:80", nullptr, 0},
      {"[1.2.3.4]:80", nullptr, 0},  {"1.2.3.4", nullptr, 0},
  };
  for (const auto& c : cases) {
    auto r = ip_port_parse(c.text);
    if (!c.address) {
      EXPECT_FALSE(r) << c.text;
      continue;
    }
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(ip_text(r->address), c.address);
    EXPECT_EQ(r->port, c.port);
  }
}

TEST(IpParse, MappedAddressesUnmapped) {
  EXPECT_EQ(ip_text(ip_unmapped(*ip_parse("::ffff:100.64.1.2"))), "100.64.1.2");
  EXPECT_EQ(ip_text(ip_unmapped(*ip_parse("::ffff:1:2"))), "0.1.0.2");
  EXPECT_EQ(ip_text(ip_unmapped(*ip_parse("::fffe:1:2"))), "::fffe:1:2");
  EXPECT_EQ(ip_text(ip_unmapped(*ip_parse("::1"))), "::1");
  EXPECT_EQ(ip_text(ip_unmapped(*ip_parse("10.0.0.1"))), "10.0.0.1");
  EXPECT_EQ(ip_text(ip_unmapped(*ip_parse("fe80::ffff:a00:1"))), "fe80::ffff:a00:1");
}

TEST(IpRanges, LoopbackPrivateAndShared) {
  struct Row {
    const char* address;
    bool loopback, is_private, shared;
  };
  const Row rows[] = {
      {"127.0.0.1", true, false, false},
      {"127.255.1.2", true, false, false},
      {"::1", true, false, false},
      {"::ffff:127.0.0.1", true, false, false},
      {"::ffff:10.0.0.1", false, false, false},
      {"::2", false, false, false},
      {"10.1.2.3", false, true, false},
      {"169.254.0.1", false, true, false},
      {"172.16.0.1", false, true, false},
      {"172.31.255.255", false, true, false},
      {"192.168.1.20", false, true, false},
      {"fc00::1", false, true, false},
      {"fdff::1", false, true, false},
      {"fe80::1", false, true, false},
      {"febf::1", false, true, false},
      {"203.0.113.9", false, false, false},
      {"172.32.0.1", false, false, false},
      {"8.8.8.8", false, false, false},
      {"2001:db8::1", false, false, false},
      {"fec0::1", false, false, false},
      {"100.64.0.1", false, false, true},
      {"100.127.255.255", false, false, true},
      {"100.128.0.1", false, false, false},
      {"100.63.255.255", false, false, false},
      {"fd7a:115c:a1e0::1", false, true, false},
  };
  for (const auto& r : rows) {
    auto ip = ip_parse(r.address);
    ASSERT_TRUE(ip) << r.address;
    EXPECT_EQ(ip_is_loopback(*ip), r.loopback) << r.address;
    EXPECT_EQ(ip_is_private(*ip), r.is_private) << r.address;
    EXPECT_EQ(ip_is_shared(*ip), r.shared) << r.address;
  }
}

TEST(BindListText, NoneAndAddresses) {
  EXPECT_EQ(bind_list_text(std::nullopt), "0.0.0.0");
  EXPECT_EQ(bind_list_text(std::vector<std::string>{"192.0.2.1", "::1"}), "192.0.2.1, [::1]");
  EXPECT_EQ(bind_list_text(std::vector<std::string>{}), "");
}

}  // namespace
}  // namespace quelt
