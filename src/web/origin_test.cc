#include "web/origin.h"

#include <gtest/gtest.h>

#include <thread>

#include "settings/test_env.h"

namespace quelt::web {
namespace {

TEST(SplitHostPort, Table) {
  struct Case {
    const char* in;
    const char* host;
    std::optional<uint16_t> port;
  } cases[] = {
      {"[::1]:8080", "::1", 8080},
      {"Desk.Local.", "desk.local", std::nullopt},
      {"a:b:c", "a:b:c", std::nullopt},
      {"desk:abc", "desk", 0},
      {"[::1", "::1", std::nullopt},
      {"[fe80::1]x:9", "fe80::1", std::nullopt},
      {"  Host:+80 ", "host", 80},
      {"h:65536", "h", 0},
      {"desk.local:000080", "desk.local", 80},
      {"desk.local:+0000443", "desk.local", 443},
      {"h:8o", "h", 0},
      {"h:", "h", 0},
      {"LOCALHOST.", "localhost", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    HostPort hp = split_host_port(c.in);
    EXPECT_EQ(hp.host, c.host) << c.in;
    EXPECT_EQ(hp.port, c.port) << c.in;
  }
}

TEST(UrlHostPort, Authority) {
  auto a = url_host_port("https://Desk.Example:8443/path?q=1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->host, "desk.example");
  EXPECT_EQ(a->port, 8443);
  EXPECT_FALSE(url_host_port("desk.example"));
  auto b = url_host_port("http://[fd7a::5]/x");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->host, "fd7a::5");
  EXPECT_FALSE(b->port);
}

TEST(OriginParse, SchemesAndCanonicalForm) {
  EXPECT_EQ(url_split_scheme("https://app.partner.test"), "https://app.partner.test:443");
  EXPECT_EQ(url_split_scheme("ws://x:81"), "ws://x:81");
  EXPECT_EQ(url_split_scheme("*"), "*");
  EXPECT_EQ(url_split_scheme("ftp://x"), "ftp://x");
  EXPECT_FALSE(origin_parse("HTTP://x"));  // callers lower-case first
  auto o = origin_parse("wss://h");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->default_port, 443);
}

TEST(HostLoopbackAndTailscale, Table) {
  for (const char* h : {"localhost", "app.localhost", "127.0.0.1", "127.9.9.9", "::1", "::ffff:127.0.0.2"}) {
    EXPECT_TRUE(host_is_loopback(h)) << h;
  }
  for (const char* h : {"10.0.0.1", "::2", "::ffff:10.0.0.1", "localhost.evil.test", "127.0.0"}) {
    EXPECT_FALSE(host_is_loopback(h)) << h;
  }
  EXPECT_TRUE(is_tailscale_ip("100.64.0.1"));
  EXPECT_TRUE(is_tailscale_ip("100.127.255.255"));
  EXPECT_FALSE(is_tailscale_ip("100.128.0.1"));
  EXPECT_TRUE(is_tailscale_ip("fd7a:115c:a1e0::1"));
  EXPECT_FALSE(is_tailscale_ip("fd7a:115c:a1e1::1"));
}

TEST(PolicyBuild, TailnetSuffixesAndSettingEntries) {
  OriginPolicy p =
      origin_policy_build({"PC.tn7.ts.net.", "pc.ts.net", "[::1]:80", ""},
                          {" Media.Corp.test:8443/ ", "", ".corp.test"}, {"https://App.Partner.test/", "*", ""});
  EXPECT_EQ(p.names, (std::vector<std::string>{"pc.tn7.ts.net", "pc.ts.net", "::1"}));
  EXPECT_EQ(p.tailnet_suffixes, (std::vector<std::string>{"tn7.ts.net"}));
  EXPECT_EQ(p.allowed_hosts, (std::vector<std::string>{"media.corp.test", ".corp.test"}));
  EXPECT_EQ(p.allowed_origins, (std::vector<std::string>{"https://app.partner.test:443", "*"}));
}

TEST(OriginLists, NormalisedOnceForBothListsAndEmptyEntriesDropped) {
  struct Case {
    const char* entry;
    const char* normalised;
    std::vector<std::string> host, origin;
  } cases[] = {
      {"  HTTPS://Example.COM//  ", "https://example.com", {"https"}, {"https://example.com:443"}},
      {"https://example.com", "https://example.com", {"https"}, {"https://example.com:443"}},
      {"", "", {}, {}},
      {" ", "", {}, {}},
      // A URL is no host:port: the host list keeps what split_host_port makes of it.
      {"https://[::1]:8443/", "https://[::1]:8443", {"https://[::1]:8443"}, {"https://::1:8443"}},
      {" [::1]:8443/", "[::1]:8443", {"::1"}, {"[::1]:8443"}},
      {" Media.Corp.TEST:8443/ ", "media.corp.test:8443", {"media.corp.test"}, {"media.corp.test:8443"}},
      {"\tÉcole.Test/", "École.test", {"École.test"}, {"École.test"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(origin_normalize(c.entry), c.normalised);
    std::vector<std::string> hosts, origins;
    origin_list_fold_a({c.entry}, hosts);
    origin_list_fold_b({c.entry}, origins);
    EXPECT_EQ(hosts, c.host);
    EXPECT_EQ(origins, c.origin);
  }
  std::vector<std::string> kept = {"first"};
  origin_list_fold_b({}, kept);
  origin_list_fold_a({}, kept);
  EXPECT_EQ(kept, std::vector<std::string>{"first"});
}

TEST(OriginGuard, AnEmptyAllowedOriginLetsNoEmptyOriginThrough) {
  OriginPolicy p = origin_policy_build({}, {}, {"", "  ", "/"});
  EXPECT_TRUE(p.allowed_origins.empty());
  auto refusal = origin_guard(p, "/x", std::string_view("desk.local"), std::string_view(""));
  EXPECT_TRUE(refusal.has_value());
}

TEST(HostIsAllowed, Table) {
  OriginPolicy p = origin_policy_build({"pc.tn7.ts.net", "desk.example.com"}, {".corp.test"}, {});
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {"::1", true},
      {"192.0.2.7", true},
      {"desk", true},
      {"printer.local", true},
      {"nas.home.arpa", true},
      {"x.internal", true},
      {"app.localhost", true},
      {"router.lan", true},
      {"evil.test", false},
      {"pc2.tn7.ts.net", true},
      {"tn7.ts.net", false},
      {"xtn7.ts.net", false},
      {"desk.example.com", true},
      {"corp.test", true},
      {"a.corp.test", true},
      {"xcorp.test", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host_is_allowed(p, c.host), c.allowed) << c.host;
  OriginPolicy star = origin_policy_build({}, {"*"}, {});
  EXPECT_TRUE(host_is_allowed(star, "evil.test"));
  EXPECT_TRUE(host_is_allowed(star, ""));
}

constexpr const char* kHostRefusalStart = "Quelt doesn't answer for the host ";
constexpr const char* kOriginRefusalStart = "Quelt only takes requests from its own pages, not from ";

TEST(OriginGuard, Matrix) {
  OriginPolicy p = origin_policy_build({}, {}, {"https://App.Partner.test/"});
  using O = std::optional<std::string_view>;
  struct Case {
    const char* path;
    O host;
    O origin;
    const char* refusal_start;  // null: passes
  } cases[] = {
      {"/config.json", "192.0.2.1:8080", std::nullopt, nullptr},
      {"/config.json", "evil.test", std::nullopt, kHostRefusalStart},
      {"/.well-known/oauth-authorization-server", "evil.test", std::nullopt, kHostRefusalStart},
      {"/", "LOCALHOST.", std::nullopt, nullptr},
      {"/", "[::1]:8080", std::nullopt, nullptr},
      {"/x", "desk.local", "https://desk.local", nullptr},
      {"/x", "desk.local", "http://desk.local:8080", kOriginRefusalStart},
      {"/x", "desk.local:8080", "http://desk.local:8080", nullptr},
      {"/x", "desk.local:8080", "http://other.local:8080", kOriginRefusalStart},
      {"/oauth/token", "desk.local", "https://elsewhere.test", nullptr},
      {"/oauth/register", "desk.local", "https://elsewhere.test", nullptr},
      {"/.well-known/oauth-authorization-server", "desk.local", "https://elsewhere.test", nullptr},
      {"/oauth/token/", "desk.local", "https://elsewhere.test", kOriginRefusalStart},
      {"/oauth/authorize", "desk.local", "https://elsewhere.test", kOriginRefusalStart},
      {"/mcp", "desk.local", "http://localhost:6274", nullptr},
      {"/mcp/", "desk.local", "http://localhost:6274", kOriginRefusalStart},
      {"/mcp", std::nullopt, "http://127.0.0.1:9", nullptr},
      {"/x", std::nullopt, "http://desk.local", kOriginRefusalStart},
      {"/x", std::nullopt, std::nullopt, nullptr},
      {"/x", "desk.local", "https://app.partner.test", nullptr},
      {"/x", "desk.local", "https://app.partner.test:443", nullptr},
      {"/x", "desk.local", "null", kOriginRefusalStart},
      {"/x", "", std::nullopt, kHostRefusalStart},
  };
  for (const auto& c : cases) {
    auto r = origin_guard(p, c.path, c.host, c.origin);
    std::string label =
        std::string(c.path) + " " + std::string(c.host.value_or("-")) + " " + std::string(c.origin.value_or("-"));
    if (!c.refusal_start) {
      EXPECT_FALSE(r) << label << ": " << r.value_or("");
    } else {
      ASSERT_TRUE(r) << label;
      EXPECT_TRUE(r->starts_with(c.refusal_start)) << label << ": " << *r;
    }
  }
}

TEST(OriginGuard, RefusalTexts) {
  OriginPolicy p;
  EXPECT_EQ(*origin_guard(p, "/", "Evil.Test.:80", std::nullopt),
            "Quelt doesn't answer for the host \"evil.test\": a site could point that name at this computer (DNS "
            "rebinding). Open this computer at its tailnet name or IP address, or, to serve it under that name, run "
            "`quelt config allowed-hosts evil.test` on it.");
  EXPECT_EQ(origin_guard(p, "/", "", std::nullopt)->substr(0, 38), "Quelt doesn't answer for the host \"\": ");
  EXPECT_EQ(*origin_guard(p, "/api", "desk", "  HTTPS://Other.Test "),
            "Quelt only takes requests from its own pages, not from HTTPS://Other.Test. To let that site call this "
            "computer, run `quelt config allowed-origins HTTPS://Other.Test` on it.");
  OriginPolicy null_ok = origin_policy_build({}, {}, {"null"});
  EXPECT_FALSE(origin_guard(null_ok, "/", "desk", "null"));
}

TEST(OriginCheckWt, Matrix) {
  OriginPolicy p = origin_policy_build({"pc.tn7.ts.net", "named.example"}, {".corp.test", "*"}, {});
  using O = std::optional<std::string_view>;
  struct Case {
    const char* authority;
    O origin;
    bool passes;
  } cases[] = {
      {"desk.local:4433", "https://desk.local:8443", true},
      {"desk.local:4433", "https://100.101.102.103", true},
      {"desk.local:4433", "https://[fd7a:115c:a1e0::9]", true},
      {"desk.local:4433", "http://localhost:3000", true},
      {"desk.local:4433", "https://named.example", true},
      {"desk.local:4433", "https://other.tn7.ts.net", true},
      {"desk.local:4433", "https://a.corp.test", true},
      {"desk.local:4433", "https://evil.test", false},  // "*" does not count for pages
      {"desk.local:4433", "null", false},
      {"desk.local:4433", std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto r = origin_check_wt_with(p, c.authority, c.origin);
    EXPECT_EQ(!r, c.passes) << c.authority << " " << c.origin.value_or("-") << ": " << r.value_or("");
  }
  EXPECT_EQ(*origin_check_wt_with(p, "desk", "null"), "a page at null isn't Quelt's own");
  OriginPolicy strict;
  EXPECT_EQ(*origin_check_wt_with(strict, "evil.test:4433", std::nullopt),
            "the host evil.test isn't one of this computer's names");
}

// The host's own page is one of its web listener's ports at one of this
// computer's names; a page at another port, or at a name only the tailnet's
// suffix admits (another machine's), is not.
// Only what the host itself listens on: another program on this computer
// may hold [::1]:8080 or 127.0.0.2:8080 beside a host on 127.0.0.1:8080.
TEST(OriginIsOwnPage, TheAddressesAndPortsTheHostListensOnAndItsNames) {
  OriginPolicy p = origin_policy_build({"pc.tn7.ts.net", "named.example"}, {}, {});
  const std::vector<PageListener> loopback_both = {{"127.0.0.1", 8080}, {"::1", 8080}, {"0.0.0.0", 443}};
  const std::vector<PageListener> v4_only = {{"127.0.0.1", 8080}};
  const std::vector<PageListener> wildcards = {{"0.0.0.0", 8080}, {"::", 8080}};
  struct Case {
    const std::vector<PageListener>* listening;
    const char* authority;
    const char* origin;
    bool own;
  } cases[] = {
      {&loopback_both, "127.0.0.1:4433", "http://127.0.0.1:8080", true},
      {&loopback_both, "127.0.0.1:4433", "HTTP://LOCALHOST:8080", true},
      {&loopback_both, "127.0.0.1:4433", "http://[::1]:8080", true},
      {&loopback_both, "127.0.0.1:4433", "http://127.0.0.2:8080", false},
      {&loopback_both, "desk.local:4433", "http://desk.local:8080", true},
      {&loopback_both, "desk.local:4433", "https://pc.tn7.ts.net", true},
      {&loopback_both, "desk.local:4433", "https://named.example:443", true},
      {&loopback_both, "127.0.0.1:4433", "http://127.0.0.1:3000", false},
      {&loopback_both, "127.0.0.1:4433", "http://localhost:8081", false},
      {&loopback_both, "desk.local:4433", "https://other.tn7.ts.net", false},
      {&loopback_both, "desk.local:4433", "http://other.local:8080", false},
      {&loopback_both, "127.0.0.1:4433", "file://", false},
      {&loopback_both, "127.0.0.1:4433", "null", false},
      // Without [::1] the host's, neither it nor localhost is the host's page.
      {&v4_only, "127.0.0.1:4433", "http://127.0.0.1:8080", true},
      {&v4_only, "127.0.0.1:4433", "http://[::1]:8080", false},
      {&v4_only, "127.0.0.1:4433", "http://localhost:8080", false},
      // The wildcards take every address of their family.
      {&wildcards, "127.0.0.1:4433", "http://127.0.0.2:8080", true},
      {&wildcards, "127.0.0.1:4433", "http://localhost:8080", true},
      {&wildcards, "127.0.0.1:4433", "http://[::1]:8080", true},
      {&wildcards, "127.0.0.1:4433", "http://192.168.1.5:8080", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_is_own_page_with(p, c.authority, c.origin, *c.listening), c.own) << c.authority << " " << c.origin;
  }
  EXPECT_FALSE(origin_is_own_page_with(p, "127.0.0.1:4433", "http://127.0.0.1:8080", {}));
}

// A forwarded app's page is refused on every route and by the WebTransport
// check, whatever the allowed lists say; the host's own port still passes.
TEST(OriginGuard, ForwardedAppsAreNoPagesOfTheHost) {
  OriginPolicy p = origin_policy_build({"pc.tn7.ts.net"}, {"*"}, {"*"});
  p.forward_origin_ports = {13000, 443};
  for (const char* path : {"/admin/api/link", "/admin/api/state", "/agent/v1/act", "/oauth/token", "/oauth/register",
                           "/.well-known/oauth-authorization-server", "/mcp", "/fwd/3000/"}) {
    for (const char* origin :
         {"http://pc.tn7.ts.net:13000", "HTTP://127.0.0.1:13000", "http://localhost:13000", "https://pc.tn7.ts.net"}) {
      auto r = origin_guard(p, path, "pc.tn7.ts.net:8080", origin);
      ASSERT_TRUE(r) << path << " " << origin;
      EXPECT_EQ(r->rfind("Quelt doesn't take requests from the pages of a forwarded app (", 0), 0u) << *r;
    }
  }
  EXPECT_FALSE(origin_guard(p, "/admin/api/state", "pc.tn7.ts.net:8080", "http://pc.tn7.ts.net:8080"));
  EXPECT_FALSE(origin_guard(p, "/admin/api/state", "pc.tn7.ts.net:13000", std::nullopt));
  // A web listener on a port the apps' origins would take still serves its own pages.
  EXPECT_FALSE(origin_guard(p, "/admin/api/state", "pc.tn7.ts.net:13000", "http://pc.tn7.ts.net:13000"));
  EXPECT_EQ(*origin_check_wt_with(p, "pc.tn7.ts.net:4433", "http://pc.tn7.ts.net:13000"),
            "a page at http://pc.tn7.ts.net:13000 isn't Quelt's own");
  EXPECT_TRUE(origin_check_wt_with(p, "pc.tn7.ts.net:4433", "http://localhost:13000"));
  EXPECT_FALSE(origin_check_wt_with(p, "pc.tn7.ts.net:4433", "https://pc.tn7.ts.net:8443"));
}

TEST(OriginPolicyCache, ForwardedAppPortsFromTheSettingsAndTheListeners) {
  testing::SettingsEnv env;
  origin_reset_for_tests();
  env.write_settings(R"({"forward_ports": [3000, 60000]})");
  EXPECT_EQ(origin_policy()->forward_origin_ports, (std::vector<uint16_t>{13000, 50000}));
  // A listener stays refused after its port leaves the settings: its pages may still be open.
  origin_add_forward_port(18888);
  env.write_settings(R"({"forward_ports": []})");
  EXPECT_EQ(origin_policy()->forward_origin_ports, (std::vector<uint16_t>{18888}));
  EXPECT_TRUE(origin_guard(*origin_policy(), "/admin/api/state", "desk:8080", "http://desk:18888"));
  origin_reset_for_tests();
}

TEST(OriginPolicyCache, NamesAndSettingChanges) {
  testing::SettingsEnv env;
  origin_reset_for_tests();
  EXPECT_FALSE(host_is_allowed(*origin_policy(), "desk.example.com"));
  origin_add_names(std::nullopt, std::optional<std::string>("Desk.Example.COM:8443"));
  origin_add_names({"desk.example.com", ""});
  auto p = origin_policy();
  EXPECT_EQ(p->names, (std::vector<std::string>{"desk.example.com"}));
  EXPECT_TRUE(host_is_allowed(*p, "desk.example.com"));

  env.write_settings(R"({"allowed_origins": ["https://partner.test"]})");
  // Within 2 seconds of the last build the cached policy is kept.
  EXPECT_TRUE(origin_policy()->allowed_origins.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(origin_policy()->allowed_origins, (std::vector<std::string>{"https://partner.test:443"}));
  EXPECT_FALSE(origin_check_wt("desk:4433", "https://partner.test"));
  origin_reset_for_tests();
}

}  // namespace
}  // namespace quelt::web
