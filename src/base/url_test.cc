#include "base/url.h"

#include <gtest/gtest.h>

namespace quelt {
namespace {

TEST(UrlSplit, SchemesHostsPortsAndTargets) {
  struct Case {
    const char* url;
    bool ok;
    bool tls;
    const char* host;
    uint16_t port;
    const char* target;
  };
  const Case cases[] = {
      {"https://a.example", true, true, "a.example", 443, "/"},
      {"http://a.example:8080/x?y", true, false, "a.example", 8080, "/x?y"},
      {"wss://r.example/base/signal/host/id", true, true, "r.example", 443, "/base/signal/host/id"},
      {"ws://127.0.0.1:9/p", true, false, "127.0.0.1", 9, "/p"},
      {"ws://[::1]:65535", true, false, "::1", 65535, "/"},
      {"wss://[::1]", true, true, "::1", 443, "/"},
      {"ws://[::1", false, false, "", 0, ""},
      {"ws://[::1]x", false, false, "", 0, ""},
      {"ws://a:65536", false, false, "", 0, ""},
      {"ws://a:8x", false, false, "", 0, ""},
      {"ws:///x", false, false, "", 0, ""},
      {"ftp://a", false, false, "", 0, ""},
      {"quelt.example", false, false, "", 0, ""},
  };
  for (const auto& c : cases) {
    auto u = url_split(c.url);
    ASSERT_EQ(u.has_value(), c.ok) << c.url;
    if (!u) continue;
    EXPECT_EQ(u->tls, c.tls) << c.url;
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
    EXPECT_EQ(u->target, c.target) << c.url;
  }
}

}  // namespace
}  // namespace quelt
