// What /sso/start and /sso/callback share: the callback address, the signed
// cookie, PKCE and the authorization address.
#include "signin/oidc_routes.h"

#include <gtest/gtest.h>

namespace quelt::signin {
namespace {

web::Request with_headers(std::vector<web::Header> headers) {
  web::Request r;
  r.headers = std::move(headers);
  return r;
}

TEST(OidcRedirect, HttpOnlyForThisComputersOwnNames) {
  // clang-format off
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"localhost", "http://localhost/sso/callback"}, {"localhost:8080", "http://localhost:8080/sso/callback"},
      {"127.0.0.1:9", "http://127.0.0.1:9/sso/callback"}, {"[::1]:8443", "http://[::1]:8443/sso/callback"},
      {"localhost.attacker.example", "https://localhost.attacker.example/sso/callback"},
      {"127.0.0.1.nip.io", "https://127.0.0.1.nip.io/sso/callback"}, {"localhost:x", "https://localhost:x/sso/callback"},
      {"192.168.1.5:8080", "https://192.168.1.5:8080/sso/callback"}, {"pc.tail1.ts.net", "https://pc.tail1.ts.net/sso/callback"},
      {"a@b", std::nullopt}, {"a/b", std::nullopt}, {"a?b", std::nullopt}, {"a#b", std::nullopt}, {"a b", std::nullopt},
      {"", std::nullopt}, {"h\x7f", std::nullopt}, {"h\xc3\xa9", std::nullopt},
  };
  // clang-format on
  for (const auto& [host, want] : cases) {
    EXPECT_EQ(oidc_redirect_uri(with_headers({{"Host", host}})), want) << host;
  }
  EXPECT_FALSE(oidc_redirect_uri(with_headers({})));
}

TEST(SsoCookie, SignedForTenMinutesUnderTheToken) {
  const SsoCookie c{"s-16bytes-state-xxxxx", "n-16bytes-nonce-xxxxx", std::string(43, 'v'), 1'000'600};
  const std::string value = sso_cookie_sign(c, "token-1");
  size_t dots = 0;
  for (char ch : value) dots += ch == '.';
  EXPECT_EQ(dots, 4u);
  auto back = sso_cookie_check(value, "token-1", 1'000'599);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->state, c.state);
  EXPECT_EQ(back->nonce, c.nonce);
  EXPECT_EQ(back->verifier, c.verifier);
  EXPECT_EQ(back->expires, 1'000'600u);
  EXPECT_FALSE(sso_cookie_check(value, "token-1", 1'000'600));  // expired
  EXPECT_FALSE(sso_cookie_check(value, "token-2", 1'000'000));  // a new access token
  std::string changed = value;
  changed.back() = changed.back() == 'A' ? 'B' : 'A';
  EXPECT_FALSE(sso_cookie_check(changed, "token-1", 1'000'000));
  changed = value;
  changed[0] = 't';
  EXPECT_FALSE(sso_cookie_check(changed, "token-1", 1'000'000));
  EXPECT_FALSE(sso_cookie_check("no-dots", "token-1", 0));
}

TEST(SsoCookie, FoundAmongOthers) {
  auto find = [](std::vector<web::Header> h) { return sso_cookie_find(with_headers(std::move(h))); };
  EXPECT_EQ(find({{"Cookie", "a=1; quelt_sso=v.1=2 ; b=2"}}), "v.1=2");
  EXPECT_EQ(find({{"Cookie", "xquelt_sso=1; quelt_ssox=2"}}), std::nullopt);
  EXPECT_EQ(find({{"Cookie", "a=1"}, {"cookie", "quelt_sso=first"}, {"Cookie", "quelt_sso=second"}}), "first");
  EXPECT_EQ(find({{"Cookie", "quelt_sso=bad\x01"}, {"Cookie", "quelt_sso=good"}}), "good");
}

TEST(Pkce, TheAppendixExample) {
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(OidcAuthorizationUrl, FixedOrderAndEncoding) {
  const SsoCookie c{"STATE", "NONCE", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", 0};
  EXPECT_EQ(
      oidc_authorization_url("https://id.example.org/auth", "my client+1", "http://localhost:8080/sso/callback", c),
      "https://id.example.org/auth?response_type=code&client_id=my%20client%2B1"
      "&redirect_uri=http%3A%2F%2Flocalhost%3A8080%2Fsso%2Fcallback&scope=openid%20email%20profile"
      "&state=STATE&nonce=NONCE&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
      "&code_challenge_method=S256");
  EXPECT_TRUE(oidc_authorization_url("https://id.example.org/auth?x=1", "c", "r", c)
                  .starts_with("https://id.example.org/auth?x=1&response_type=code&"));
}

TEST(SsoPage, OnlyAngleBracketsEscaped) {
  web::Response r = sso_page(403, "a<b>&c");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(r.body.find("<p>a&lt;b>&c</p>"), std::string::npos);
  EXPECT_TRUE(r.body.starts_with("<!doctype html><meta charset=utf-8>"));
  EXPECT_TRUE(r.body.ends_with("href='/'>Back to Quelt</a></p></main>"));
}

}  // namespace
}  // namespace quelt::signin
