#include "forward/rewrite.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "forward/routes.h"

namespace quelt::forward {
namespace {

std::vector<std::string> values(const std::vector<web::Header>& headers, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& h : headers) {
    if (h.name == name) out.push_back(h.value);
  }
  return out;
}

TEST(ForwardRewrite, LocationTable) {
  struct Case {
    std::string in;
    uint16_t port;
    std::string out;
  } cases[] = {
      // The app's local address becomes a path of its own origin.
      {"http://localhost:3000", 3000, "/"},
      {"http://127.0.0.1:3000/login?next=%2F", 3000, "/login?next=%2F"},
      {"http://127.0.0.1:3000?x", 3000, "/?x"},
      {"http://localhost:3000#top", 3000, "/#top"},
      {"/app/", 3000, "/app/"},
      {"/fwd/3000/app/", 3000, "/fwd/3000/app/"},
      {"login", 3000, "login"},
      {"//evil.example/x", 3000, "//evil.example/x"},
      {"https://localhost:3000/x", 3000, "https://localhost:3000/x"},
      {"http://localhost:3001/x", 3000, "http://localhost:3001/x"},
      // Another port that only begins with this one's digits is another app.
      {"http://localhost:30001/x", 3000, "http://localhost:30001/x"},
      {"http://localhost:30001/x", 30001, "/x"},
      {"", 3000, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_location(c.in, c.port), c.out) << c.in;
}

TEST(ForwardRewrite, LocationHeaderKeepsOneValueAndSkipsNonAscii) {
  std::vector<web::Header> h = {{"Location", "http://127.0.0.1:8080/a"}, {"location", "/b"}, {"x", "y"}};
  rewrite_location_header(h, 8080);
  EXPECT_EQ(values(h, "location"), std::vector<std::string>{"/a"});
  EXPECT_EQ(values(h, "Location"), std::vector<std::string>{});
  std::vector<web::Header> odd = {{"Location", "/caf\xc3\xa9"}};
  rewrite_location_header(odd, 8080);
  EXPECT_EQ(values(odd, "Location"), std::vector<std::string>{"/caf\xc3\xa9"});
}

TEST(ForwardRewrite, HopByHopTable) {
  std::vector<web::Header> h = {
      {"Connection", "keep-alive, X-Private , bad name"},
      {"X-Private", "1"},
      {"x-private", "2"},
      {"Keep-Alive", "timeout=5"},
      {"Proxy-Authorization", "Basic x"},
      {"Proxy-Authenticate", "Basic"},
      {"Proxy-Connection", "keep-alive"},
      {"TE", "trailers"},
      {"Trailer", "X-Sum"},
      {"Transfer-Encoding", "chunked"},
      {"Upgrade", "websocket"},
      {"Accept", "*/*"},
  };
  auto plain = h;
  strip_hop_by_hop(plain, false);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].name, "Accept");

  strip_hop_by_hop(h, true);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(values(h, "connection"), std::vector<std::string>{"upgrade"});
  EXPECT_EQ(values(h, "upgrade"), std::vector<std::string>{"websocket"});

  // Keeping the upgrade adds nothing when there was none.
  std::vector<web::Header> none = {{"Connection", "close"}, {"Accept", "*/*"}};
  strip_hop_by_hop(none, true);
  ASSERT_EQ(none.size(), 1u);
}

TEST(ForwardRewrite, CookieTable) {
  struct Case {
    std::vector<std::string> in;
    std::optional<std::string> out;
  } cases[] = {
      {{"quelt_fwd=abc; theme=dark"}, "theme=dark"},
      {{"quelt_fwd=abc"}, std::nullopt},
      {{" a=1 ;; b=2 ", "c=3;quelt_fwd=z"}, "a=1; b=2; c=3"},
      // Every cookie of the host's own, the app origins' too; names are case-sensitive.
      {{"quelt_fwdx=1; QUELT_FWD=2; quelt_fwd_3000=z; quelt_=4; quelt=5"}, "QUELT_FWD=2; quelt=5"},
      {{"a=\x01", "b=2"}, "b=2"},
      {{";;"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<web::Header> h = {{"Accept", "*/*"}};
    for (const auto& v : c.in) h.push_back({"Cookie", v});
    filter_cookies(h);
    auto got = values(h, "cookie");
    if (c.out) {
      EXPECT_EQ(got, std::vector<std::string>{*c.out}) << c.in[0];
    } else {
      EXPECT_TRUE(got.empty()) << c.in[0];
    }
    EXPECT_EQ(values(h, "Cookie"), std::vector<std::string>{});
  }
}

TEST(ForwardRewrite, SetCookieTable) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"s=1; Path=/", "s=1; Path=/"},
      {"quelt_fwd=evil; Path=/admin", std::nullopt},
      {" quelt_admin=x", std::nullopt},
      {"t=2; Domain=example.com; Path=/; HttpOnly", "t=2; Path=/; HttpOnly"},
      {"t=2;domain=.127.0.0.1;  DOMAIN = x ;Secure", "t=2; Secure"},
      {"u=; Path=/", std::nullopt},
      {"v=1; Path=/domain", "v=1; Path=/domain"},
  };
  for (const auto& c : cases) {
    std::vector<web::Header> h = {{"X", "y"}, {"Set-Cookie", c.in}};
    filter_set_cookies(h);
    auto got = values(h, "Set-Cookie");
    if (c.out) {
      EXPECT_EQ(got, std::vector<std::string>{*c.out}) << c.in;
    } else {
      EXPECT_TRUE(got.empty()) << c.in;
    }
    EXPECT_EQ(values(h, "X"), std::vector<std::string>{"y"});
  }
}

TEST(ForwardRewrite, CredentialsOfTheHostAreDropped) {
  const std::string secret = "s3cret-token";
  auto is_secret = [&](std::string_view c) { return c.find(secret) != std::string_view::npos; };
  struct Case {
    std::string name, value;
    bool dropped;
  } cases[] = {
      {"Authorization", "Bearer " + secret, true},
      {"authorization", "bearer " + secret, true},
      {"AUTHORIZATION", "BEARER " + secret, true},
      {"Authorization", "Bearer\t" + secret, true},
      {"Authorization", "Bearer  " + secret + "  ", true},
      {"Authorization", "\t" + secret, true},
      {"Authorization", "Basic " + base64::encode("user:" + secret), true},
      {"Authorization", "Basic " + base64::encode(secret + ":"), true},
      {"Proxy-Authorization", "Digest " + secret, true},
      {"Authorization", "Bearer app-key", false},
      {"Authorization", "Basic " + base64::encode("user:other"), false},
      {"X-Token", secret, false},
  };
  for (const auto& c : cases) {
    std::vector<web::Header> h = {{c.name, c.value}};
    drop_host_credentials(h, is_secret);
    EXPECT_EQ(h.empty(), c.dropped) << c.name << ": " << c.value;
  }
}

TEST(ForwardRewrite, ForwardingHeadersAreTheListeners) {
  std::vector<web::Header> h = {{"X-Forwarded-For", "10.0.0.1"},
                                {"x-forwarded-host", "evil.example"},
                                {"X-Forwarded-Proto", "https"},
                                {"Forwarded", "for=10.0.0.1"},
                                {"Accept", "*/*"}};
  set_forwarded_headers(h, "100.64.1.2", false, "pc.example.ts.net:13000");
  EXPECT_EQ(values(h, "x-forwarded-for"), std::vector<std::string>{"100.64.1.2"});
  EXPECT_EQ(values(h, "x-forwarded-proto"), std::vector<std::string>{"http"});
  EXPECT_EQ(values(h, "x-forwarded-host"), std::vector<std::string>{"pc.example.ts.net:13000"});
  EXPECT_EQ(values(h, "Forwarded"), std::vector<std::string>{});
  EXPECT_EQ(values(h, "X-Forwarded-For"), std::vector<std::string>{});
  EXPECT_EQ(h.size(), 4u);
}

TEST(ForwardRewrite, TargetTable) {
  struct Case {
    std::string rest, browser, out;
  } cases[] = {
      {"", "/fwd/3000/", "/"},
      {"a/b", "/fwd/3000/a/b?x=1", "/a/b?x=1"},
      {"a", "/fwd/3000/a?", "/a?"},
      {"a%20b", "/fwd/3000/a%20b", "/a%20b"},
      {"x%2Fy", "/fwd/3000/x%2Fy", "/x%2Fy"},
  };
  for (const auto& c : cases) EXPECT_EQ(upstream_target(c.rest, c.browser), c.out);
  EXPECT_TRUE(origin_form_ok("/a%20b?x=1&y"));
  EXPECT_FALSE(origin_form_ok("/a b"));
  EXPECT_FALSE(origin_form_ok("/a%zz"));
  EXPECT_FALSE(origin_form_ok("/a%2"));
  EXPECT_FALSE(origin_form_ok("/\x7f"));
}

TEST(ForwardRoutes, CallerAddresses) {
  EXPECT_EQ(caller_address("::ffff:100.64.1.2"), "100.64.1.2");
  EXPECT_EQ(caller_address("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(caller_address("fd7a:115c:a1e0::1"), "fd7a:115c:a1e0::1");
  EXPECT_EQ(caller_address("::1"), "::1");
}

}  // namespace
}  // namespace quelt::forward
