#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>

#include <boost/asio/io_context.hpp>

#include "base/base64.h"
#include "base/ip.h"
#include "base/percent.h"
#include "computer/questions.h"
#include "json/record.h"
#include "oauth/answers.h"
#include "oauth/assertion.h"
#include "oauth/documents.h"
#include "oauth/handlers.h"
#include "oauth/http.h"
#include "oauth/limits.h"
#include "oauth/pending.h"
#include "oauth/register.h"
#include "oauth/routes.h"
#include "secrets/digest.h"
#include "testing/temp_dir.h"

namespace quelt::oauth {
namespace {

TEST(OauthRateTable, CountsPerKeyWithinTheCalendarMinute) {
  RateTable t;
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(t.allow("register", 20, 100)) << i;
  EXPECT_FALSE(t.allow("register", 20, 100));
  EXPECT_FALSE(t.allow("register", 20, 100));
  EXPECT_TRUE(t.allow("register", 20, 101));  // a new minute starts at 1
  EXPECT_TRUE(t.allow("jwks:https://a", 1, 101));
  EXPECT_FALSE(t.allow("jwks:https://a", 1, 101));
  EXPECT_TRUE(t.allow("jwks:https://b", 1, 101));
  // A clock set back forgets every count.
  EXPECT_TRUE(t.allow("jwks:https://a", 1, 50));
}

TEST(OauthAddresses, PublicOrNot) {
  const struct {
    const char* ip;
    bool is_public;
  } cases[] = {
      {"8.8.8.8", true},
      {"100.63.255.255", true},
      {"100.128.0.0", true},
      {"100.64.0.1", false},
      {"172.32.0.1", true},
      {"172.31.255.255", false},
      {"10.1.2.3", false},
      {"127.0.0.2", false},
      {"169.254.1.1", false},
      {"192.168.0.1", false},
      {"192.0.0.8", false},
      {"198.19.1.1", false},
      {"198.20.0.1", true},
      {"240.0.0.1", false},
      {"255.255.255.255", false},
      {"224.0.0.1", false},
      {"::1", false},
      {"::", false},
      {"fc00::1", false},
      {"fe80::1", false},
      {"ff02::1", false},
      {"2001:4860::8888", true},
      {"::ffff:192.168.1.1", false},
      {"::ffff:8.8.8.8", true},
      {"64:ff9b::a00:1", false},
      {"64:ff9b::808:808", true},
      {"2002:c0a8:101::1", false},
      {"2002:808:808::1", true},
  };
  for (const auto& c : cases) {
    auto ip = ip_parse(c.ip);
    ASSERT_TRUE(ip) << c.ip;
    EXPECT_EQ(is_public_address(*ip), c.is_public) << c.ip;
  }
}

TEST(OauthUrls, LoopbackRedirectKeys) {
  const struct {
    const char* uri;
    std::optional<std::string> key;
  } cases[] = {
      {"http://127.0.0.1:8000/cb", "http://127.0.0.1/cb"},
      {"http://127.0.0.1/cb", "http://127.0.0.1/cb"},
      {"http://LOCALHOST:9/cb?x=1", "http://LOCALHOST/cb?x=1"},
      {"http://[::1]:3000/cb", "http://::1/cb"},
      {"http://[::1]x/cb", std::nullopt},
      {"http://user@127.0.0.1:8000/cb", std::nullopt},
      {"http://127.0.0.1:80a/cb", std::nullopt},
      {"http://example.com:8000/cb", std::nullopt},
      {"https://127.0.0.1:8000/cb", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(loopback_redirect_key(c.uri), c.key) << c.uri;
}

TEST(OauthUrls, SchemeAndHost) {
  const struct {
    const char* url;
    std::optional<std::pair<std::string, std::string>> got;
  } cases[] = {
      {"HTTPS://Box:8443/path?q", std::pair<std::string, std::string>{"https", "box"}},
      {"mailto:a@b", std::nullopt},
      {"https://user@box/", std::nullopt},
      {"https:///path", std::nullopt},
      {"http://[::1]:3000/", std::pair<std::string, std::string>{"http", "::1"}},
      {"https://good@evil.example/", std::nullopt},
      {"https://a:b@box/", std::nullopt},
      {"http://[::1", std::nullopt},
      {"a://b:c:d", std::pair<std::string, std::string>{"a", "b"}},
      {"://name", std::nullopt},
  };
  for (const auto& c : cases) {
    auto sh = url_scheme_host(c.url);
    ASSERT_EQ(sh.has_value(), c.got.has_value()) << c.url;
    if (sh) {
      EXPECT_EQ(std::make_pair(sh->scheme, sh->host), *c.got) << c.url;
    }
  }
}

TEST(OauthUrls, PublicBaseUrl) {
  const struct {
    std::optional<std::string> host;
    bool test_mode;
    std::optional<std::string> status_url;
    std::optional<std::string> base;
  } cases[] = {
      {"BOX:443", false, "https://box:8443/", "https://box"},
      {"box:8443", false, "https://box/", "https://box:8443"},
      {"box:", false, "https://box/", "https://box:"},
      {"other", false, "https://box/", std::nullopt},
      {"[::1]:8080", true, "https://box/", std::nullopt},
      {"LOCALHOST:9000", true, std::nullopt, "http://localhost:9000"},
      {"localhost:9000", false, "https://localhost/", "https://localhost:9000"},
      {"127.0.0.1:5", false, std::nullopt, std::nullopt},
      {std::nullopt, true, "https://box/", std::nullopt},
      {"box\x01", false, "https://box/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = public_base_url_for(c.host ? std::optional<std::string_view>(*c.host) : std::nullopt, c.test_mode,
                                   c.status_url ? std::optional<std::string_view>(*c.status_url) : std::nullopt);
    EXPECT_EQ(got, c.base) << c.host.value_or("(none)");
  }
}

// Each would reach a Location header or the browser other than as the
// consent page shows it.
constexpr std::string_view kUnprintableRedirects[] = {
    "https://good.example /cb",        "https://good.example\t.evil.example/cb",
    "https://good.example/cb\r\nX: y", "https://good.example/\x7F",
    "https://g\xC3\xB6od.example/cb",  std::string_view("https://good.example/\0cb", 24),
    "http://localhost/cb\x01",
};

TEST(OauthUrls, RedirectUrisAndNames) {
  for (const char* ok : {"https://any.example/cb", "http://localhost/cb", "http://127.0.0.1:8000/x", "http://[::1]/",
                         "com.example.app:/cb"}) {
    EXPECT_TRUE(redirect_uri_allowed(ok)) << ok;
  }
  for (const char* bad : {"http://example.com/cb", "https://a.example/cb#x", "myapp:/cb", "com.example.app://cb"}) {
    EXPECT_FALSE(redirect_uri_allowed(bad)) << bad;
  }
  for (std::string_view bad : kUnprintableRedirects) EXPECT_FALSE(redirect_uri_allowed(bad)) << bad;
  EXPECT_EQ(client_name_clean(std::string(50, 'a')), std::string(40, 'a'));
  EXPECT_EQ(client_name_clean("  \xE2\x80\x8B\t "), "");
  EXPECT_EQ(client_name_clean(" Ag\xE2\x80\xAEnt\x07 "), "Agnt");
  EXPECT_EQ(url_append_params("https://a/cb?x=1", {{"error", "access_denied"}, {"state", ""}, {"iss", "a b&c"}}),
            "https://a/cb?x=1&error=access_denied&iss=a%20b%26c");
  EXPECT_EQ(text::form_decode("a%3Ab+c%4"), "a:b c%4");
  EXPECT_EQ(html_escape("<b a=\"x\">'&"), "&lt;b a=&quot;x&quot;&gt;&#39;&amp;");
}

TEST(OauthRegistration, RedirectUrisOfUnprintableBytesAreRefused) {
  for (std::string_view bad : kUnprintableRedirects) {
    nlohmann::ordered_json meta = {{"redirect_uris", {"https://good.example/cb", std::string(bad)}},
                                   {"token_endpoint_auth_method", "none"}};
    auto r = client_registration_validate(*json::from_json<RegistrationRequest>(meta.dump()));
    auto* refusal = std::get_if<web::Response>(&r);
    ASSERT_NE(refusal, nullptr) << bad;
    EXPECT_EQ(refusal->status, 400);
    EXPECT_EQ(nlohmann::json::parse(refusal->body).value("error", ""), "invalid_redirect_uri") << bad;
  }
  nlohmann::ordered_json good = {{"redirect_uris", {"https://good.example/cb?a=1"}},
                                 {"token_endpoint_auth_method", "none"}};
  EXPECT_TRUE(std::holds_alternative<ValidatedMetadata>(
      client_registration_validate(*json::from_json<RegistrationRequest>(good.dump()))));
}

TEST(OauthUrls, CorsOrigins) {
  EXPECT_EQ(cors_allowed_origin("/oauth/token", std::nullopt), "*");
  EXPECT_EQ(cors_allowed_origin("/.well-known/x", "https://evil.example"), "*");
  EXPECT_EQ(cors_allowed_origin("/oauth/register/abc", "http://localhost:5173"), std::nullopt);
  EXPECT_EQ(cors_allowed_origin("/mcp", "http://localhost:5173"), "http://localhost:5173");
  EXPECT_EQ(cors_allowed_origin("/mcp", "http://[::1]:8080"), "http://[::1]:8080");
  EXPECT_EQ(cors_allowed_origin("/mcp", "https://evil.example"), std::nullopt);
  EXPECT_EQ(cors_allowed_origin("/mcp/", "http://localhost:5173"), std::nullopt);
}

// What starts a sign-in answers a quick-support host's 404, whatever the
// request holds; other hosts look at the request.
TEST(OauthRoutes, SupportModeAndUnknownNames) {
  boost::asio::io_context io;
  auto answer = [&io](bool support, const char* method, const char* path) {
    OauthRoutes routes;
    routes.sign_ins = std::make_shared<SignIns>(std::make_shared<computer::QuestionBoard>());
    routes.support = support;
    auto service = web::Service::build(oauth_router(io, routes));
    EXPECT_TRUE(service) << service.message();
    web::Request request;
    request.method = method;
    request.path = request.target = path;
    request.headers.push_back({"Host", "not-this-computer.example"});
    // The token endpoint reads its form first.
    request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    request.body = "grant_type=authorization_code";
    std::promise<web::Response> answered;
    (*service)->handle(std::move(request), [&answered](web::Response r) { answered.set_value(std::move(r)); });
    return answered.get_future().get();
  };
  const std::pair<const char*, const char*> starts[] = {{"GET", "/.well-known/oauth-authorization-server"},
                                                        {"GET", "/.well-known/oauth-protected-resource"},
                                                        {"GET", "/.well-known/oauth-protected-resource/mcp"},
                                                        {"POST", "/oauth/register"},
                                                        {"GET", "/oauth/authorize"},
                                                        {"POST", "/oauth/token"}};
  for (const auto& [method, path] : starts) {
    const web::Response r = answer(true, method, path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "") << path;
  }
  const web::Response r = answer(false, "GET", "/.well-known/oauth-authorization-server");
  EXPECT_EQ(r.status, 421);
  EXPECT_EQ(r.body, "unknown host name");
}

TEST(OauthRoutes, McpChallenge) {
  const web::Response bare = mcp_unauthorized("https://box", std::nullopt);
  EXPECT_EQ(bare.status, 401);
  EXPECT_EQ(bare.body.size(), 24u);
  EXPECT_EQ(bare.header("www-authenticate"),
            "Bearer resource_metadata=\"https://box/.well-known/oauth-protected-resource/mcp\"");
  EXPECT_EQ(mcp_unauthorized("https://box", "invalid_token").header("www-authenticate"),
            "Bearer resource_metadata=\"https://box/.well-known/oauth-protected-resource/mcp\", "
            "error=\"invalid_token\"");
}

TEST(OauthListener, TestPortParsing) {
  EXPECT_EQ(test_public_port("+8080"), 8080);
  EXPECT_EQ(test_public_port("8080"), 8080);
  EXPECT_EQ(test_public_port("70000"), std::nullopt);
  EXPECT_EQ(test_public_port("-1"), std::nullopt);
  EXPECT_EQ(test_public_port(""), std::nullopt);
  EXPECT_EQ(test_public_port(nullptr), std::nullopt);
}

PendingAuthorization request_of(std::string client, Clock::time_point now) {
  PendingAuthorization p;
  p.client.id = std::move(client);
  p.question = "q " + p.client.id;
  p.created = p.last_seen = now;
  return p;
}

TEST(OauthPending, LimitsStalenessAndTheFirstDecision) {
  std::vector<std::string> dropped;
  PendingTable t([&](const std::string& q) { dropped.push_back(q); });
  const auto t0 = Clock::now();
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(t.insert("r" + std::to_string(i), false, request_of("c" + std::to_string(i), t0), t0));
  EXPECT_TRUE(t.insert("r6", false, request_of("c0", t0), t0));   // a client's new request replaces its own
  EXPECT_FALSE(t.insert("r5", false, request_of("c5", t0), t0));  // a sixth client waits too many
  EXPECT_TRUE(t.insert("r5", true, request_of("c5", t0), t0));    // unless on an owner device
  EXPECT_FALSE(t.get("r0", t0));
  EXPECT_EQ(dropped, std::vector<std::string>{"q c0"});

  t.decide("r1", {true, "phone"}, t0);
  t.decide("r1", {}, t0);
  EXPECT_TRUE(t.get("r1", t0)->decision->approved);
  // Undecided requests go 45 s after their last poll, decided ones stay until 660 s.
  const auto later = t0 + std::chrono::seconds(46);
  EXPECT_FALSE(t.get("r2", later));
  EXPECT_TRUE(t.get("r1", later));
  EXPECT_TRUE(t.get("r1", t0 + std::chrono::seconds(660)));
  EXPECT_FALSE(t.get("r1", t0 + std::chrono::seconds(661)));
}

TEST(OauthPending, DenialsAndCodes) {
  DenialTable d;
  const auto t0 = Clock::now();
  d.record("c1", t0);
  EXPECT_TRUE(d.recent("c1", t0 + std::chrono::seconds(599)));
  EXPECT_TRUE(d.recent("*", t0 + std::chrono::seconds(599)));
  EXPECT_FALSE(d.recent("c2", t0));
  EXPECT_FALSE(d.recent("c1", t0 + std::chrono::seconds(600)));

  CodeTable codes;
  const std::string code = codes.issue(request_of("c1", t0), 1000);
  ASSERT_TRUE(code.starts_with("qtcode_"));
  EXPECT_EQ(code.size(), 50u);
  EXPECT_FALSE(codes.redeem(code, 1000)) << "only the hash is the key";
  const std::string key = sha256_b64url(code);
  auto first = codes.redeem(key, 1059);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->used);
  EXPECT_EQ(first->expires, 1060u);
  auto second = codes.redeem(key, 1061);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->used);
  EXPECT_EQ(codes.attach_grant(key, "grant_x", 1560), CodeTable::Attach::kReused);
  EXPECT_EQ(codes.attach_grant(key, "grant_x", 1660), CodeTable::Attach::kNotFound);
}

std::string claims(const nlohmann::json& j) { return base64::encode_url(j.dump()); }

TEST(OauthAssertion, ClaimsTimeWindowAudienceAndReplay) {
  const uint64_t now = 1'000'000;
  const std::vector<std::string> aud = {"https://box", "https://box/oauth/token", "https://box/oauth/revoke"};
  auto with = [&](nlohmann::json extra) {
    nlohmann::json j = {{"iss", "c1"}, {"sub", "c1"}, {"aud", "https://box"}, {"exp", now}, {"jti", "j"}};
    j.update(extra);
    return j;
  };
  const struct {
    nlohmann::json claims;
    std::string error;  // empty: accepted
  } cases[] = {
      {with({{"exp", now - 30}, {"jti", "a"}}), ""},
      {with({{"exp", now - 31}}), "the assertion is expired or too long-lived"},
      {with({{"exp", now + 3600}, {"jti", "b"}}), ""},
      {with({{"exp", now + 3601}}), "the assertion is expired or too long-lived"},
      {with({{"exp", 1.5e6}}), "no exp"},
      {with({{"exp", -1}}), "no exp"},
      {with({{"aud", "https://box/"}}), "the assertion is for another server"},
      {with({{"aud", {"x", "https://box/oauth/revoke"}}, {"jti", "c"}}), ""},
      {with({{"sub", "c2"}}), "the assertion is about another client"},
      {with({{"jti", 7}}), "no jti"},
  };
  ReplayTable replay;
  for (const auto& c : cases) {
    auto r = assertion_claims_check("c1", claims(c.claims), aud, now, replay);
    EXPECT_EQ(r ? "" : r.message(), c.error) << c.claims.dump();
  }
  // The same jti again from this client is a replay, from another one not.
  auto again = assertion_claims_check("c1", claims(with({{"jti", "a"}})), aud, now, replay);
  EXPECT_EQ(again ? "" : again.message(), "the assertion was already used");
  EXPECT_TRUE(replay.first_use("c2|a", now + 60, now));
  // Entries go once their time has passed.
  EXPECT_FALSE(replay.first_use("c1|a", now + 100, now + 59));
  EXPECT_TRUE(replay.first_use("c1|a", now + 200, now + 101));
}

TEST(OauthDocuments, UrlRulesAndDocumentChecks) {
  for (const char* bad :
       {"https://a.example/", "https://a.example", "https://a.example/c.json#x", "https://a.example/x/../c.json",
        "https://a.example/./c.json", "https://u@a.example/c.json"}) {
    EXPECT_FALSE(document_url_ok(bad)) << bad;
  }
  EXPECT_TRUE(document_url_ok("https://a.example/c.json"));
  const std::string id = "https://a.example/c.json";
  auto check = [&](nlohmann::json doc) {
    auto r = client_document_check(id, *json::Any::from_text(doc.dump()));
    return r ? std::string("ok:") + r->auth_method + ":" + r->name : r.message();
  };
  nlohmann::json good = {{"client_id", id}, {"redirect_uris", {"https://a.example/cb", 3}}};
  EXPECT_EQ(check(good), "ok:none:a.example");
  good["client_name"] = "  Agent\u200b ";
  EXPECT_EQ(check(good), "ok:none:Agent");
  EXPECT_EQ(check({{"client_id", id + "/"}, {"redirect_uris", {"https://a.example/cb"}}}),
            "the client's metadata names another client_id");
  EXPECT_EQ(check({{"client_id", id}, {"redirect_uris", {"https://a.example/cb", "http://evil.example/cb"}}}),
            "the client's metadata has no usable redirect_uris");
  EXPECT_EQ(check({{"client_id", id}, {"redirect_uris", nlohmann::json::array()}}),
            "the client's metadata has no usable redirect_uris");
  for (std::string_view bad : kUnprintableRedirects) {
    EXPECT_EQ(check({{"client_id", id}, {"redirect_uris", {"https://a.example/cb", std::string(bad)}}}),
              "the client's metadata has no usable redirect_uris")
        << bad;
  }
  EXPECT_EQ(check({{"client_id", id},
                   {"redirect_uris", {"https://a/cb"}},
                   {"token_endpoint_auth_method", "client_secret_basic"}}),
            "a metadata-document client authenticates with none or private_key_jwt");
  EXPECT_EQ(
      check(
          {{"client_id", id}, {"redirect_uris", {"https://a/cb"}}, {"token_endpoint_auth_method", "private_key_jwt"}}),
      "the client's metadata has no keys");
  EXPECT_EQ(check({{"client_id", id},
                   {"redirect_uris", {"https://a/cb"}},
                   {"token_endpoint_auth_method", "private_key_jwt"},
                   {"jwks", {{"keys", nlohmann::json::array()}}}}),
            "ok:private_key_jwt:a.example");
}

TEST(OauthDocuments, KeySetsAndTheCache) {
  auto keys = [](const char* text) {
    auto r = jwk_set_keys(*json::Any::from_text(text));
    return r ? std::to_string(r->size()) : std::string("error");
  };
  EXPECT_EQ(keys(R"({"keys":[]})"), "0");
  EXPECT_EQ(keys(R"({})"), "error");
  EXPECT_EQ(keys(R"({"keys":null})"), "error");
  EXPECT_EQ(keys(R"({"keys":[{"kty":"EC","kid":null,"use":"sig"}]})"), "1");
  EXPECT_EQ(keys(R"({"keys":[{"kty":"EC"},{"kid":"x"}]})"), "error");

  DocumentCache cache;
  const auto t0 = DocumentCache::Clock::now();
  for (int i = 0; i < 64; ++i) cache.insert("k" + std::to_string(i), json::Any(), t0);
  EXPECT_EQ(cache.size(), 64u);
  cache.insert("one more", json::Any(), t0);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.fresh("one more", t0 + std::chrono::seconds(599)));
  EXPECT_FALSE(cache.fresh("one more", t0 + std::chrono::seconds(600)));
}

}  // namespace
}  // namespace quelt::oauth
