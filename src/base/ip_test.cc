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
      {"1.2.3.4:80", "1.2.3.4", 80},   {"[::1]:8080", "::1", 8080},   {"1.2.3.4:000080", "1.2.3.4", 80},
      {"1.2.3.4:65536", nullptr, 0},  {"1.2.3.4:+80", nullptr, 0},    {"1.2.3.4:", nullptr, 0},
      {"[::1]", nullptr, 0},          {"::1:80", nullptr, 0},         {"desk:80", nullptr, 0},
      {"[1.2.3.4]:80", nullptr, 0},   {"1.2.3.4", nullptr, 0},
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

}  // namespace
}  // namespace quelt
